/*
 * Produces frames by reusing one buffer. The constructor lays down the payload pattern once and
 * sums it for both frame sizes; each build then rewrites the 32 header bytes and the trailer. The
 * trailer comes from the stored sum plus the bytes of sequence and channel, not from a pass over
 * the payload.
 */
#include "bench/CFrameGenerator.h"

#include <algorithm>
#include <cstring>

#include "bench/BenchFrame.h"
#include "tools/ByteOrder.h"

namespace {

uint8_t Pattern(int i)
{
    return uint8_t(i * 7 + 3);
}

uint32_t PatternSum(const std::vector<uint8_t>& buffer, int length)
{
    uint32_t sum = 0;
    // Bytes 32 to length - 5: the header before them and the trailer after them are left out.
    for (int i = 32; i < length - 4; ++i)
        sum += buffer[size_t(i)];
    return sum;
}

uint32_t ByteSum(uint32_t value)
{
    return (value & 0xFF) + ((value >> 8) & 0xFF) + ((value >> 16) & 0xFF) + (value >> 24);
}

} // namespace

CFrameGenerator::Sizes CFrameGenerator::SizesFor(int bitRate, int frameRate, int gop)
{
    const int rate = std::max(1, frameRate);
    const int frames = std::max(1, gop);
    const double average = double(std::max(0, bitRate)) / 8.0 / rate;
    // A group of pictures carries (gop - 1) P + 1 I = (gop + 3) P bytes.
    const int p = std::max(BenchFrame::kMinSize, int(average * frames / (frames + 3)));
    return {4 * p, p};
}

CFrameGenerator::CFrameGenerator(int bitRate, int frameRate, int gop)
    : CFrameGenerator(SizesFor(bitRate, frameRate, gop), gop)
{
}

CFrameGenerator CFrameGenerator::WithSizes(int iFrameSize, int pFrameSize, int gop)
{
    return CFrameGenerator(Sizes{iFrameSize, pFrameSize}, gop);
}

CFrameGenerator::CFrameGenerator(Sizes sizes, int gop) : m_gop(std::max(1, gop))
{
    m_iSize = std::max(BenchFrame::kMinSize, sizes.i);
    m_pSize = std::max(BenchFrame::kMinSize, sizes.p);
    m_buffer.resize(size_t(std::max(m_iSize, m_pSize)));
    for (size_t i = 32; i < m_buffer.size(); ++i)
        m_buffer[i] = Pattern(int(i));
    m_patternSumI = PatternSum(m_buffer, m_iSize);
    m_patternSumP = PatternSum(m_buffer, m_pSize);
}

int CFrameGenerator::Build(uint32_t sequence, uint32_t channel, uint32_t packedTime)
{
    const bool iFrame = IsIFrame(sequence);
    const int length = iFrame ? m_iSize : m_pSize;
    uint8_t* f = m_buffer.data();
    std::memset(f, 0, 32);
    std::memcpy(f, "QVAV", 4);
    f[BenchFrame::kTypeOffset] = iFrame ? BenchFrame::kIFrame : BenchFrame::kPFrame;
    putU32(f + BenchFrame::kFrameNumberOffset, sequence);
    putU32(f + BenchFrame::kLengthOffset, uint32_t(length));
    putU32(f + 16, packedTime);
    // The checksum covers bytes 0 to 22, so type, number, length and time must be in place first.
    f[BenchFrame::kChecksumOffset] = BenchFrame::HeaderChecksum(f);
    putU32(f + BenchFrame::kSequenceOffset, sequence);
    putU32(f + BenchFrame::kChannelOffset, channel);
    // The pattern is fixed, so the trailer is its precomputed sum plus the two words.
    const uint32_t trailer = (iFrame ? m_patternSumI : m_patternSumP) + ByteSum(sequence) + ByteSum(channel);
    // The other kind's trailer may lie on this frame's pattern bytes: put them back.
    const int other = iFrame ? m_pSize : m_iSize;
    if (other < length)
        for (int i = other - 4; i < other; ++i)
            f[i] = Pattern(i);
    // Written after the pattern is put back, since the two trailers overlap when the sizes differ
    // by less than 4.
    putU32(f + length - 4, trailer);
    return length;
}
