/*
 * Encode yields a null block with length 0, and Decode ignores its input.
 */
#include "protocol/messages/CRepLogout.h"

#include "protocol/PduBytes.h"

unsigned char* CRepLogout::Encode(int* outLength)
{
    PduSetLength(outLength, 0);
    return nullptr;
}

int CRepLogout::Decode(unsigned char*, int) { return 0; }
