/*
 * Turns the media chunks of one connection back into frames and counts what does not fit. OnChunk
 * is the entry: it hands a frame that fits in one chunk straight to OnFrame and gathers a longer
 * one in m_frame until m_expected bytes are there. OnFrame then checks the finished frame against
 * the last accepted one. Chunks must come in stream order from one caller at a time, as nothing is
 * locked.
 */
#include "bench/CMediaChecker.h"

#include <cstring>

#include "bench/BenchFrame.h"
#include "tools/ByteOrder.h"

// A counter added to the struct must be summed here too, or merged totals leave it out.
void MediaCounters::Add(const MediaCounters& o)
{
    frames += o.frames;
    iFrames += o.iFrames;
    frameBytes += o.frameBytes;
    chunks += o.chunks;
    reassemblyErrors += o.reassemblyErrors;
    numberErrors += o.numberErrors;
    drops += o.drops;
    channelErrors += o.channelErrors;
}

void CMediaChecker::Reset()
{
    m_frame.clear();
    m_expected = 0;
    m_haveNumber = false;
    m_haveSequence = false;
}

// After a failure the remaining chunks of the abandoned frame are each judged as a frame start, so
// one broken frame can count several errors.
void CMediaChecker::Fail()
{
    ++m_counters.reassemblyErrors;
    m_frame.clear();
    m_expected = 0;
}

void CMediaChecker::OnChunk(int channel, const uint8_t* body, int length)
{
    ++m_counters.chunks;
    if (m_channel >= 0 && channel != (m_channel & 0xFF))
        ++m_counters.channelErrors;
    if (!body || length <= 0 || length > BenchFrame::kChunkSize) {
        Fail();
        return;
    }
    if (m_expected == 0) {
        // A frame starts: its first chunk carries the whole header.
        if (length < BenchFrame::kHeaderSize + 8 || std::memcmp(body, "QVAV", 4) != 0) {
            Fail();
            return;
        }
        const uint32_t declared = getU32(body + BenchFrame::kLengthOffset);
        // The upper bound also keeps m_frame small enough for its size to fit the int that OnFrame
        // takes.
        if (declared < uint32_t(BenchFrame::kMinSize) || declared > (64u << 20)) {
            Fail();
            return;
        }
        if (uint32_t(length) == declared) {
            OnFrame(body, length); // the common case, without a copy
            return;
        }
        // Every chunk but the last is full.
        if (length != BenchFrame::kChunkSize || uint32_t(length) > declared) {
            Fail();
            return;
        }
        m_expected = declared;
        m_frame.assign(body, body + length);
        return;
    }
    const size_t have = m_frame.size() + size_t(length);
    if (have > m_expected || (have < m_expected && length != BenchFrame::kChunkSize)) {
        Fail();
        return;
    }
    m_frame.insert(m_frame.end(), body, body + length);
    if (have == m_expected) {
        OnFrame(m_frame.data(), int(m_frame.size()));
        m_frame.clear();
        m_expected = 0;
    }
}

void CMediaChecker::OnFrame(const uint8_t* f, int length)
{
    // A frame rejected here updates neither last number nor last sequence, so the next good one
    // also shows up as a gap.
    if (f[BenchFrame::kChecksumOffset] != BenchFrame::HeaderChecksum(f) ||
        getU32(f + uint32_t(length) - 4) != BenchFrame::TrailerSum(f, length)) {
        ++m_counters.reassemblyErrors;
        return;
    }
    ++m_counters.frames;
    m_counters.frameBytes += uint64_t(length);
    const uint8_t type = f[BenchFrame::kTypeOffset];
    if (type == BenchFrame::kIFrame)
        ++m_counters.iFrames;
    if (m_channel >= 0 && getU32(f + BenchFrame::kChannelOffset) != uint32_t(m_channel))
        ++m_counters.channelErrors;

    if (type == BenchFrame::kIFrame || type == BenchFrame::kPFrame) {
        const uint32_t number = getU32(f + BenchFrame::kFrameNumberOffset);
        // The device numbers the frames it sends on a connection from 1.
        const uint32_t want = m_haveNumber ? m_lastNumber + 1 : 1;
        if (number != want)
            ++m_counters.numberErrors;
        m_haveNumber = true;
        m_lastNumber = number;
    }

    const uint32_t sequence = getU32(f + BenchFrame::kSequenceOffset);
    if (m_haveSequence) {
        // Unsigned subtraction survives the wrap: 0 after 0xFFFFFFFF gives gap 1. Going from 7 to
        // 10 gives 3, so two drops; going from 10 back to 9 gives 0xFFFFFFFF, an error.
        const uint32_t gap = sequence - m_lastSequence;
        if (gap == 0 || gap > 0x80000000u)
            ++m_counters.reassemblyErrors; // repeated or out of order
        else
            m_counters.drops += gap - 1;
    }
    m_haveSequence = true;
    m_lastSequence = sequence;
}
