/*
 * Builds and reads the channel-information reply, whose names are borrowed in both directions.
 * After Decode, channelNames points into the received message, so that buffer must outlive its
 * use.
 */
#include "protocol/messages/CRepChannelInfo.h"

#include <cstring>

#include "protocol/PduBytes.h"

unsigned char* CRepChannelInfo::Encode(int* outLength)
{
    PduSetLength(outLength, 0);
    const char* text = channelNames ? channelNames : "";
    // The NUL is sent too: the names abc give a 4-byte body and a 36-byte message, and null names
    // still give a 1-byte body.
    const size_t sentLength = type == 1 ? std::strlen(text) + 1 : 0;
    unsigned char* block = PduAlloc(PDU_CMD_CHANNEL_INFO_REPLY, sentLength);
    if (!block)
        return nullptr;
    block[3] = 0x58;
    block[PduHeader::kParamOffset] = uint8_t(type);
    block[16] = uint8_t(subByte);
    if (sentLength > 0)
        std::memcpy(block + PduHeader::kSize, text, sentLength);
    PduSetLength(outLength, int(PduHeader::kSize + sentLength));
    return block;
}

int CRepChannelInfo::Decode(unsigned char* message, int length)
{
    type = PduByte(message, length, PduHeader::kParamOffset);
    subByte = PduByte(message, length, 16);
    // A message without a body leaves the earlier names and length in place.
    if (length > PduHeader::kSize) {
        channelNames = reinterpret_cast<const char*>(message + PduHeader::kSize);
        channelNamesLength = int32_t(strnlen(channelNames, size_t(length - PduHeader::kSize)));
    }
    return 0;
}
