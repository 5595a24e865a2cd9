/*
 * Carries one 32-bit value at the same offset in both directions; when allocation fails, Encode
 * returns null with the length at 0.
 */
#include "protocol/messages/CReqLogout.h"

#include "protocol/PduBytes.h"

unsigned char* CReqLogout::Encode(int* outLength)
{
    PduSetLength(outLength, 0);
    unsigned char* block = PduAlloc(PDU_CMD_LOGOUT, 0);
    if (!block)
        return nullptr;
    putU32(block + 8, value);
    PduSetLength(outLength, PduHeader::kSize);
    return block;
}

int CReqLogout::Decode(unsigned char* message, int length)
{
    value = PduU32(message, length, 8);
    return 0;
}
