#pragma once
// Frames in the devices' format for the media tests, and the client side that puts a
// connection's chunks back together.
#include <cstdint>
#include <utility>
#include <vector>

#include "tools/CAutoBuffer.h"

class DeviceClient;

using Frame = std::vector<uint8_t>;
// (connection key, sub id) pairs, as CChannel::Subscribers lists them.
using Subscribers = std::vector<std::pair<uint32_t, int>>;

constexpr uint8_t kIFrame = 0xFD;
constexpr uint8_t kPFrame = 0xFC;

// A QVAV frame of `length` bytes (at least 24): type, the length at bytes 12-15, a packed
// time, the header checksum, then a pattern derived from `sequence` (bytes 24-27 hold it
// when the frame is long enough).
Frame MakeFrame(uint8_t type, int length, uint32_t sequence);
// Sum of bytes 0-22 modulo 256.
uint8_t HeaderChecksum(const uint8_t* frame);
// The 0xBC media message of a frame, as a channel encodes it.
CRefPtr<CAutoBuffer> MediaMessage(const Frame& frame, int channel = 0);

// Collects chunk bodies into frames: a frame is complete when the length its header
// announces (bytes 12-15) has arrived.
class FrameAssembler {
public:
    // False when the chunk cannot belong to the stream (no header where one must start).
    bool Add(const uint8_t* body, size_t size);
    std::vector<Frame> frames;

private:
    Frame m_current;
};

// Reads a viewer's sub-connection until `count` whole frames came; fewer when the stream
// ends, stalls past the client's time-out or sends a chunk that fits no frame.
std::vector<Frame> ReadWholeFrames(DeviceClient& sub, size_t count);
