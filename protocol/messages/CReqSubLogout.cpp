/*
 * Encode gives null and length 0; Decode succeeds without reading anything.
 */
#include "protocol/messages/CReqSubLogout.h"

#include "protocol/PduBytes.h"

unsigned char* CReqSubLogout::Encode(int* outLength)
{
    PduSetLength(outLength, 0);
    return nullptr;
}

int CReqSubLogout::Decode(unsigned char*, int) { return 0; }
