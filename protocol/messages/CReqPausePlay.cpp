/*
 * Decodes a pause request from the text or the binary form into the same channel and run fields;
 * Encode yields no message.
 */
#include "protocol/messages/CReqPausePlay.h"

#include "protocol/PduBytes.h"
#include "protocol/PduTextReader.h"

int CReqPausePlay::Decode(unsigned char* message, int length)
{
    if (PduByte(message, length, 0) == PDU_CMD_TEXT) {
        PduTextReader text(message, length);
        text.ReadInt("TransactionID:", &transactionId);
        int32_t value = 0;
        // Channels count from 1 on the wire and from 0 here, so 3 becomes 2. Unsigned subtraction
        // avoids signed overflow at the smallest int.
        if (text.ReadInt("channel:", &value))
            channel = int32_t(uint32_t(value) - 1u);
        text.ReadInt("ConnectionID:", &connectionId);
        // run is the opposite of pause: any non-zero value gives 0.
        if (text.ReadInt("Pause:", &value))
            run = value == 0 ? 1 : 0;
        return 0;
    }
    run = PduByte(message, length, 1) ? 0 : 1;
    channel = int32_t(PduByte(message, length, PduHeader::kParamOffset)) - 1;
    return 0;
}

unsigned char* CReqPausePlay::Encode(int* outLength)
{
    PduSetLength(outLength, 0);
    return nullptr;
}
