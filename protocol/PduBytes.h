#pragma once
// Bounded field access for decoders and the common block allocation of encoders. A field
// that lies (even partly) outside the received message reads as 0, so a short or hostile
// message never makes a decoder read past its end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "protocol/PduHeader.h"
#include "tools/ByteOrder.h"

inline uint8_t PduByte(const unsigned char* m, int length, int at)
{
    return (m && at >= 0 && at < length) ? m[at] : 0;
}

inline uint16_t PduU16(const unsigned char* m, int length, int at)
{
    return (m && at >= 0 && at + 2 <= length) ? getU16(m + at) : 0;
}

inline uint32_t PduU32(const unsigned char* m, int length, int at)
{
    return (m && at >= 0 && at + 4 <= length) ? getU32(m + at) : 0;
}

// A zeroed block of 32 + bodyLength (+ extra) bytes with the command and body length set;
// null when the size does not fit an int or the allocation fails.
inline unsigned char* PduAlloc(uint8_t command, size_t bodyLength, size_t extra = 0)
{
    const size_t total = size_t(PduHeader::kSize) + bodyLength + extra;
    if (bodyLength > size_t(0x7FFFFFFF) - PduHeader::kSize - extra)
        return nullptr;
    auto* block = static_cast<unsigned char*>(std::calloc(total, 1));
    if (!block)
        return nullptr;
    block[0] = command;
    putU32(block + PduHeader::kBodyLengthOffset, uint32_t(bodyLength));
    return block;
}

inline void PduSetLength(int* outLength, int value)
{
    if (outLength)
        *outLength = value;
}
