/*
 * Encode yields a null block with length 0, and Decode ignores its input.
 */
#include "protocol/messages/CRepSubLogout.h"

#include "protocol/PduBytes.h"

unsigned char* CRepSubLogout::Encode(int* outLength)
{
    PduSetLength(outLength, 0);
    return nullptr;
}

int CRepSubLogout::Decode(unsigned char*, int) { return 0; }
