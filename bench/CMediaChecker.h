#pragma once
// Reassembles the media chunks that one connection receives into frames and checks each
// frame: magic, header checksum, declared length, chunk sizes, payload trailer, the
// device's per-connection frame numbers (1, 2, 3, ...) and the feeder's source sequence,
// whose gaps are frames dropped on the way.
#include <cstdint>
#include <vector>

struct MediaCounters {
    uint64_t frames = 0;
    uint64_t iFrames = 0;
    uint64_t frameBytes = 0;
    uint64_t chunks = 0;
    uint64_t reassemblyErrors = 0; // bad magic, checksum, length, chunk size or trailer
    uint64_t numberErrors = 0;     // device frame number not the previous one + 1
    uint64_t drops = 0;            // source frames missing between two received ones
    uint64_t channelErrors = 0;    // a frame of another channel than the connection's

    void Add(const MediaCounters& other);
};

class CMediaChecker {
public:
    // channel: the channel index this connection must receive, -1 for any.
    explicit CMediaChecker(int channel = -1) : m_channel(channel) {}

    // One media message: the channel byte of its header and its body.
    void OnChunk(int channel, const uint8_t* body, int length);
    // The connection ended: an unfinished frame is forgotten, numbering starts again.
    void Reset();

    const MediaCounters& Counters() const { return m_counters; }

private:
    void OnFrame(const uint8_t* frame, int length);
    void Fail();

    int m_channel;
    MediaCounters m_counters;
    std::vector<uint8_t> m_frame; // the frame being reassembled
    uint32_t m_expected = 0;      // its declared length, 0 between frames
    bool m_haveNumber = false;
    uint32_t m_lastNumber = 0;
    bool m_haveSequence = false;
    uint32_t m_lastSequence = 0;
};
