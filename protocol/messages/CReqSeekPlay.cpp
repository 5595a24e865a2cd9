/*
 * Reads a seek request from text or binary; Encode yields no message. Text states the offset type
 * under its own key, while binary implies it by which word holds the value.
 */
#include "protocol/messages/CReqSeekPlay.h"

#include "protocol/PduBytes.h"
#include "protocol/PduTextReader.h"

int CReqSeekPlay::Decode(unsigned char* message, int messageLength)
{
    if (PduByte(message, messageLength, 0) == PDU_CMD_TEXT) {
        PduTextReader text(message, messageLength);
        text.ReadInt("TransactionID:", &transactionId);
        int32_t value = 0;
        if (text.ReadInt("channel:", &value))
            channel = int32_t(uint32_t(value) - 1u);
        text.ReadInt("ConnectionID:", &connectionId);
        text.ReadInt("OffsetType:", &offsetType);
        text.ReadInt("Length:", &length);
        return 0;
    }
    channel = int32_t(PduByte(message, messageLength, PduHeader::kParamOffset)) - 1;
    const uint32_t at16 = PduU32(message, messageLength, 16);
    // All ones at byte 16 means the value is at byte 9 instead. Any other word is itself the
    // value: 90 gives type 0 and length 90.
    if (at16 == 0xFFFFFFFFu) {
        offsetType = 1;
        length = int32_t(PduU32(message, messageLength, 9));
    } else {
        offsetType = 0;
        length = int32_t(at16);
    }
    return 0;
}

unsigned char* CReqSeekPlay::Encode(int* outLength)
{
    PduSetLength(outLength, 0);
    return nullptr;
}
