/*
 * Splits a received playback message into a channel and a pointer to its data, or flags the end.
 */
#include "protocol/messages/CRepPlayBackData.h"

#include "protocol/PduBytes.h"

unsigned char* CRepPlayBackData::Encode(int* outLength)
{
    PduSetLength(outLength, 0);
    return nullptr;
}

int CRepPlayBackData::Decode(unsigned char* message, int messageLength)
{
    channel = PduByte(message, messageLength, PduHeader::kParamOffset);
    // Both tests are needed: byte 15 counts as a marker only when no data follows the header.
    if (messageLength == PduHeader::kSize && PduByte(message, messageLength, 15) == 0x12) {
        endFlag = 1;
        return 0;
    }
    if (messageLength > PduHeader::kSize) {
        data = message + PduHeader::kSize;
        length = messageLength - PduHeader::kSize;
    }
    return 0;
}
