#include "bench/BenchFrame.h"

namespace BenchFrame {

uint8_t HeaderChecksum(const uint8_t* frame)
{
    unsigned sum = 0;
    for (int i = 0; i < kChecksumOffset; ++i)
        sum += frame[i];
    return uint8_t(sum);
}

uint32_t TrailerSum(const uint8_t* frame, int length)
{
    uint32_t sum = 0;
    for (int i = kSequenceOffset; i < length - 4; ++i)
        sum += frame[i];
    return sum;
}

std::string DeviceAddress(const std::string& net, int index)
{
    return net + "." + std::to_string(index / 250 + 1) + "." + std::to_string(index % 250 + 1);
}

} // namespace BenchFrame
