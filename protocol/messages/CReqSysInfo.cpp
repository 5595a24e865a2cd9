#include "protocol/messages/CReqSysInfo.h"

#include "protocol/PduBytes.h"

unsigned char* CReqSysInfo::Encode(int* outLength)
{
    PduSetLength(outLength, 0);
    unsigned char* block = PduAlloc(PDU_CMD_SYSINFO, 0);
    if (!block)
        return nullptr;
    block[8] = uint8_t(infoType);
    block[12] = uint8_t(subByte);
    PduSetLength(outLength, PduHeader::kSize);
    return block;
}

int CReqSysInfo::Decode(unsigned char* message, int length)
{
    infoType = PduByte(message, length, 8);
    subByte = PduByte(message, length, 12);
    return 0;
}
