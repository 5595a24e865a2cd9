/*
 * Produces a reply with no body and no field to fill in, so Decode has nothing to read.
 */
#include "protocol/messages/CRepKeeplive.h"

#include "protocol/PduBytes.h"

unsigned char* CRepKeeplive::Encode(int* outLength)
{
    PduSetLength(outLength, 0);
    unsigned char* block = PduAlloc(PDU_CMD_KEEPALIVE_REPLY, 0);
    if (block)
        PduSetLength(outLength, PduHeader::kSize);
    return block;
}

int CRepKeeplive::Decode(unsigned char*, int) { return 0; }
