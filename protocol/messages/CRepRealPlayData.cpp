/*
 * Puts one media chunk behind its header in a single allocation, or writes just the header for
 * senders that hold the payload elsewhere. Decode points into the received message and copies
 * nothing.
 */
#include "protocol/messages/CRepRealPlayData.h"

#include <cstdlib>
#include <cstring>

#include "protocol/PduBytes.h"

unsigned char* CRepRealPlayData::Encode(int* outLength)
{
    PduSetLength(outLength, 0);
    // An empty chunk is allowed even with null data; a negative length is refused before the cast
    // to size_t could turn it into a huge size.
    if (length < 0 || (length > 0 && !data))
        return nullptr;
    const size_t total = size_t(PduHeader::kSize) + size_t(length);
    // The length is reported as an int, so the longest payload accepted is 2147483615 bytes.
    if (total > size_t(0x7FFFFFFF))
        return nullptr;
    // malloc, not calloc: only the header needs zeroing, the rest is overwritten.
    auto* block = static_cast<unsigned char*>(std::malloc(total));
    if (!block)
        return nullptr;
    EncodeHeader(block, channel, uint32_t(length));
    if (length > 0)
        std::memcpy(block + PduHeader::kSize, data, size_t(length));
    PduSetLength(outLength, int(total));
    return block;
}

void CRepRealPlayData::EncodeHeader(unsigned char* header, int channel, uint32_t length)
{
    // Sets every header byte that is not written below, as Encode passes in raw malloc memory.
    std::memset(header, 0, PduHeader::kSize);
    header[0] = PDU_CMD_REALPLAY_DATA;
    putU32(header + PduHeader::kBodyLengthOffset, length);
    header[PduHeader::kParamOffset] = uint8_t(channel);
}

int CRepRealPlayData::Decode(unsigned char* message, int messageLength)
{
    channel = PduByte(message, messageLength, PduHeader::kParamOffset);
    if (messageLength > PduHeader::kSize) {
        data = message + PduHeader::kSize;
        length = messageLength - PduHeader::kSize;
    }
    return 0;
}
