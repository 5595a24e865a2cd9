/*
 * Carries an operation and an alarm type as one header byte each; the channel list is not on the
 * wire.
 */
#include "protocol/messages/CReqAlarm.h"

#include "protocol/PduBytes.h"

unsigned char* CReqAlarm::Encode(int* outLength)
{
    PduSetLength(outLength, 0);
    unsigned char* block = PduAlloc(PDU_CMD_ALARM, 0);
    if (!block)
        return nullptr;
    block[PduHeader::kParamOffset] = uint8_t(operation);
    block[PduHeader::kSubParamOffset] = uint8_t(alarmType);
    PduSetLength(outLength, PduHeader::kSize);
    return block;
}

int CReqAlarm::Decode(unsigned char* message, int length)
{
    operation = PduByte(message, length, PduHeader::kParamOffset);
    alarmType = PduByte(message, length, PduHeader::kSubParamOffset);
    // No byte of the message selects channels: the list is filled with fixed numbers whatever was
    // received.
    for (int c = 0; c < 16; ++c)
        channels.push_back(c);
    return 0;
}
