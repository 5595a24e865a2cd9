#pragma once
// The devices' frame header: the first 24 bytes of a frame, little-endian. Written once
// here for the re-timing filter, the device's media sending, the tests and the load tools.
#include <cstdint>
#include <cstring>

namespace QvavHeader {

constexpr int kSize = 24;
constexpr int kTypeOffset = 4;
constexpr int kFrameNumberOffset = 8;
constexpr int kDateTimeOffset = 16;
constexpr int kChecksumOffset = 23;
constexpr uint8_t kIFrame = 0xFD;
constexpr uint8_t kPFrame = 0xFC;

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

} // namespace QvavHeader
