#pragma once
// The devices' frame header: the first 24 bytes of a frame, little-endian. Written once
// here for the re-timing filter, the device's media sending, the recorded-file indexer
// and writer, the tests and the load tools (docs/recorded-files.md).
#include "tools/ByteOrder.h"

#include <cstdint>
#include <cstring>

namespace QvavHeader {

constexpr int kSize = 24;
constexpr int kTypeOffset = 4;
constexpr int kRateOffset = 5; // an I-frame's frame rate (frames per second)
constexpr int kFrameNumberOffset = 8;
constexpr int kLengthOffset = 12; // the whole frame's length, header included
constexpr int kDateTimeOffset = 16;
constexpr int kChecksumOffset = 23;
constexpr uint8_t kIFrame = 0xFD;
constexpr uint8_t kPFrame = 0xFC;
constexpr uint8_t kAudioFrame = 0xF0;
constexpr uint8_t kDataFrame = 0xF1;
constexpr uint32_t kMaxLength = 16u * 1024 * 1024;

// True when `length` bytes hold a whole header that starts with the magic.
inline bool IsHeader(const uint8_t* frame, int length)
{
    return frame && length >= kSize && std::memcmp(frame, "QVAV", 4) == 0;
}

// Sum of bytes 0-22 modulo 256.
inline uint8_t Checksum(const uint8_t* frame)
{
    unsigned sum = 0;
    for (int i = 0; i < kChecksumOffset; ++i)
        sum += frame[i];
    return uint8_t(sum);
}

inline uint32_t Length(const uint8_t* frame) { return getU32(frame + kLengthOffset); }

// A header a recorded file may hold: magic, checksum and a length from 24 to 16 MiB.
// `frame` has at least kSize readable bytes.
inline bool IsValidFileHeader(const uint8_t* frame)
{
    if (std::memcmp(frame, "QVAV", 4) != 0 || frame[kChecksumOffset] != Checksum(frame))
        return false;
    const uint32_t length = Length(frame);
    return length >= uint32_t(kSize) && length <= kMaxLength;
}

} // namespace QvavHeader
