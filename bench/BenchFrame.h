#pragma once
// The layout of the frames the farm's feeder generates and the load client checks.
// Bytes 0-23 are the QVAV frame header (magic, type, frame number, packed time, checksum);
// the rest is this benchmark's own:
//   12-15  total frame length (u32)
//   24-27  source sequence of the channel (u32): gaps show frames lost on the way
//   28-31  channel index (u32)
//   32..   payload pattern
//   last 4 the sum of bytes 24 .. length-5 (u32), over everything the device must not touch
#include <cstdint>
#include <string>

#include "protocol/messages/CRepRealPlayData.h"
#include "tools/QvavHeader.h"

namespace BenchFrame {

constexpr int kHeaderSize = QvavHeader::kSize;
constexpr int kMinSize = 36;
constexpr int kLengthOffset = 12;
constexpr int kSequenceOffset = 24;
constexpr int kChannelOffset = 28;
constexpr int kFrameNumberOffset = QvavHeader::kFrameNumberOffset;
constexpr int kTypeOffset = QvavHeader::kTypeOffset;
constexpr int kChecksumOffset = QvavHeader::kChecksumOffset;
constexpr uint8_t kIFrame = QvavHeader::kIFrame;
constexpr uint8_t kPFrame = QvavHeader::kPFrame;
// The device cuts frames into chunks of at most this many bytes.
constexpr int kChunkSize = CRepRealPlayData::kChunkSize;

// Sum of bytes 0-22 modulo 256.
uint8_t HeaderChecksum(const uint8_t* frame);
// Sum of bytes 24 .. length-5, the value the trailer holds.
uint32_t TrailerSum(const uint8_t* frame, int length);

// Address of device `index` (0-based) under `net` ("127.0" gives 127.0.1.1, 127.0.1.2, ...
// 250 devices per third octet).
std::string DeviceAddress(const std::string& net, int index);

} // namespace BenchFrame
