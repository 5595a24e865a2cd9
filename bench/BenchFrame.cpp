/*
 * Computes the checksum and trailer sum of benchmark frames, and the addresses of the devices.
 */
#include "bench/BenchFrame.h"

#include "tools/QvavHeader.h"

namespace BenchFrame {

uint8_t HeaderChecksum(const uint8_t* frame) { return QvavHeader::Checksum(frame); }

uint32_t TrailerSum(const uint8_t* frame, int length)
{
    uint32_t sum = 0;
    for (int i = kSequenceOffset; i < length - 4; ++i)
        sum += frame[i];
    return sum;
}

std::string DeviceAddress(const std::string& net, int index)
{
    // Index 250 gives 250 / 250 + 1 = 2 and 250 % 250 + 1 = 1, so the address ends in 2.1.
    return net + "." + std::to_string(index / 250 + 1) + "." + std::to_string(index % 250 + 1);
}

} // namespace BenchFrame
