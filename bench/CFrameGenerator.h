#pragma once
// Builds the frames of one feeder: I-frames every `gop` frames, sized so that the stream
// averages the requested bit rate, with an I-frame four times a P-frame.
#include <cstdint>
#include <vector>

class CFrameGenerator {
public:
    CFrameGenerator(int bitRate, int frameRate, int gop = 25);
    // Fixed frame sizes (at least 36 bytes each), for tests of the chunk boundaries.
    static CFrameGenerator WithSizes(int iFrameSize, int pFrameSize, int gop);

    int IFrameSize() const { return m_iSize; }
    int PFrameSize() const { return m_pSize; }
    bool IsIFrame(uint32_t sequence) const { return sequence % uint32_t(m_gop) == 0; }

    // Fills the generator's buffer with frame `sequence` of `channel` and returns its
    // length; the bytes stay valid until the next call.
    int Build(uint32_t sequence, uint32_t channel, uint32_t packedTime);
    const uint8_t* Data() const { return m_buffer.data(); }
    uint8_t* MutableData() { return m_buffer.data(); }

private:
    struct Sizes {
        int i;
        int p;
    };
    CFrameGenerator(Sizes sizes, int gop);
    static Sizes SizesFor(int bitRate, int frameRate, int gop);

    int m_gop;
    int m_iSize;
    int m_pSize;
    uint32_t m_patternSumI = 0; // sum of the pattern bytes of an I-frame / a P-frame
    uint32_t m_patternSumP = 0;
    std::vector<uint8_t> m_buffer;
};
