/*
 * Sends two fields in a message of header size and reads them back from the same bytes. Each is
 * cut to 8 bits on the way out, so 256 arrives as 0.
 */
#include "protocol/messages/CReqSysInfo.h"

#include "protocol/PduBytes.h"

unsigned char* CReqSysInfo::Encode(int* outLength)
{
    PduSetLength(outLength, 0);
    unsigned char* block = PduAlloc(PDU_CMD_SYSINFO, 0);
    if (!block)
        return nullptr;
    block[PduHeader::kParamOffset] = uint8_t(infoType);
    block[PduHeader::kSubParamOffset] = uint8_t(subByte);
    PduSetLength(outLength, PduHeader::kSize);
    return block;
}

int CReqSysInfo::Decode(unsigned char* message, int length)
{
    infoType = PduByte(message, length, PduHeader::kParamOffset);
    subByte = PduByte(message, length, PduHeader::kSubParamOffset);
    return 0;
}
