/*
 * Produces a request with no body and no field to fill in, so Decode has nothing to read.
 */
#include "protocol/messages/CReqKeeplive.h"

#include "protocol/PduBytes.h"

unsigned char* CReqKeeplive::Encode(int* outLength)
{
    PduSetLength(outLength, 0);
    unsigned char* block = PduAlloc(PDU_CMD_KEEPALIVE, 0);
    if (block)
        PduSetLength(outLength, PduHeader::kSize);
    return block;
}

int CReqKeeplive::Decode(unsigned char*, int) { return 0; }
