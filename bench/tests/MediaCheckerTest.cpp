/*
 * Feeds generated frames to a media checker and compares its counters with what the input should
 * cause. DeviceSide plays the sender: it builds a frame, numbers it, redoes the header checksum,
 * lets a test damage it and delivers it in chunks. Two counts run side by side, the source
 * sequence passed to Send and the device's own frame number, so a test can break one while the
 * other stays whole.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench/BenchFrame.h"
#include "bench/CFrameGenerator.h"
#include "bench/CMediaChecker.h"
#include "tools/ByteOrder.h"

namespace {

// Sends frames to a checker the way a device connection does: numbered from 1, header
// checksum rewritten, cut into chunks of 30720 bytes.
class DeviceSide {
public:
    explicit DeviceSide(CFrameGenerator gen, int channel = 0) : m_gen(std::move(gen)), m_channel(channel) {}

    // mutate may change the frame after the device's rewrite (a fault on the way).
    void Send(CMediaChecker& checker, uint32_t sequence, const std::function<void(std::vector<uint8_t>&)>& mutate = {})
    {
        const int length = m_gen.Build(sequence, uint32_t(m_channel), 0);
        // Works on a copy, so the rewrite and the damage stay out of the generator's buffer.
        std::vector<uint8_t> f(m_gen.Data(), m_gen.Data() + length);
        putU32(f.data() + BenchFrame::kFrameNumberOffset, ++m_number);
        // Comes after the number is written, since the sum must match the header as sent.
        f[BenchFrame::kChecksumOffset] = BenchFrame::HeaderChecksum(f.data());
        if (mutate)
            mutate(f);
        // Only the last chunk may be short: 61441 bytes go out as 30720, 30720 and 1.
        for (size_t pos = 0; pos < f.size(); pos += BenchFrame::kChunkSize) {
            const size_t n = std::min(f.size() - pos, size_t(BenchFrame::kChunkSize));
            checker.OnChunk(m_channel, f.data() + pos, int(n));
        }
    }
    // The next frame then carries a number two above the last one sent.
    void SkipNumber() { ++m_number; }
    void RestartNumbers() { m_number = 0; }

private:
    CFrameGenerator m_gen;
    int m_channel;
    uint32_t m_number = 0;
};

struct SizeCase {
    int size;
    uint64_t chunksPerFrame;
};

class FrameSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(FrameSizes, WholeFramesPassAcrossChunkBoundaries)
{
    const SizeCase c = GetParam();
    // Both frame kinds get the same size, so the byte and chunk totals are plain multiples of 30.
    DeviceSide device(CFrameGenerator::WithSizes(c.size, c.size, 25));
    CMediaChecker checker(0);
    for (uint32_t s = 0; s < 30; ++s)
        device.Send(checker, s);
    const MediaCounters& m = checker.Counters();
    EXPECT_EQ(m.frames, 30u);
    EXPECT_EQ(m.iFrames, 2u); // sequences 0 and 25
    EXPECT_EQ(m.chunks, 30u * c.chunksPerFrame);
    EXPECT_EQ(m.frameBytes, 30u * uint64_t(c.size));
    EXPECT_EQ(m.reassemblyErrors + m.numberErrors + m.drops + m.channelErrors, 0u);
}

// The sizes sit on both sides of the chunk limits: 30720 fills one chunk exactly, 30721 needs a
// second for one byte, 61441 a third.
INSTANTIATE_TEST_SUITE_P(Chunks, FrameSizes,
                         ::testing::Values(SizeCase{36, 1}, SizeCase{10000, 1}, SizeCase{30720, 1},
                                           SizeCase{30721, 2}, SizeCase{61440, 2}, SizeCase{61441, 3}),
                         [](const ::testing::TestParamInfo<SizeCase>& info) {
                             // GoogleTest wants unique suffixes of plain letters and digits, such
                             // as Bytes30720.
                             return "Bytes" + std::to_string(info.param.size);
                         });

TEST(FrameGenerator, MatchesTheBitRateAndAlternatesTrailersSafely)
{
    CFrameGenerator gen(2'000'000, 25, 25);
    uint64_t bytes = 0;
    for (uint32_t s = 0; s < 250; ++s) {
        const int length = gen.Build(s, 3, 0);
        bytes += uint64_t(length);
        // Every frame, I after P and P after I, carries a valid trailer.
        ASSERT_EQ(getU32(gen.Data() + length - 4), BenchFrame::TrailerSum(gen.Data(), length)) << s;
        ASSERT_EQ(gen.Data()[BenchFrame::kChecksumOffset], BenchFrame::HeaderChecksum(gen.Data()));
    }
    // 250 frames at 25 a second last 10 s, so about 2,500,000 bytes are expected, give or take
    // 25,000.
    EXPECT_NEAR(double(bytes) * 8 / 10.0, 2'000'000.0, 2'000'000.0 * 0.01); // 10 s of video
    EXPECT_GT(gen.IFrameSize(), BenchFrame::kChunkSize);                    // I-frames take two chunks
}

struct FaultCase {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> mutate;
    uint64_t reassemblyErrors;
};

TEST(MediaChecker, CorruptFramesAreCountedAndTheStreamRecovers)
{
    // Each fault is applied after the checksum was rewritten, so nothing in the frame is adjusted
    // to match it.
    const FaultCase cases[] = {
        {"magic", [](std::vector<uint8_t>& f) { f[0] = 'X'; }, 1},
        {"header checksum", [](std::vector<uint8_t>& f) { f[BenchFrame::kChecksumOffset] ^= 1; }, 1},
        {"payload byte", [](std::vector<uint8_t>& f) { f[f.size() / 2] ^= 0x40; }, 1},
        {"declared length too long", [](std::vector<uint8_t>& f) { putU32(f.data() + 12, uint32_t(f.size() + 1)); }, 1},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceSide device(CFrameGenerator::WithSizes(1000, 1000, 25));
        CMediaChecker checker(0);
        device.Send(checker, 0);
        device.Send(checker, 1, c.mutate);
        device.Send(checker, 2);
        device.Send(checker, 3);
        EXPECT_EQ(checker.Counters().reassemblyErrors, c.reassemblyErrors);
        // Four frames are sent and one is damaged, which leaves three.
        EXPECT_GE(checker.Counters().frames, 3u); // frames after the bad one still pass
    }
}

TEST(MediaChecker, ShortMiddleChunkAndOverlongChunkAreReassemblyErrors)
{
    CFrameGenerator gen = CFrameGenerator::WithSizes(40000, 40000, 25);
    // 40000 bytes make one full chunk of 30720 and a rest of 9280.
    const int length = gen.Build(0, 0, 0);
    std::vector<uint8_t> f(gen.Data(), gen.Data() + length);
    // Set by hand because DeviceSide is not used here; the checksum follows, so that it is taken
    // over the changed header.
    putU32(f.data() + 8, 1);
    f[23] = BenchFrame::HeaderChecksum(f.data());

    CMediaChecker shortFirst(0);
    shortFirst.OnChunk(0, f.data(), 20000); // a first chunk that is neither full nor whole
    EXPECT_EQ(shortFirst.Counters().reassemblyErrors, 1u);

    CMediaChecker overlong(0);
    overlong.OnChunk(0, f.data(), BenchFrame::kChunkSize);
    std::vector<uint8_t> tail(f.begin() + BenchFrame::kChunkSize, f.end());
    tail.push_back(0); // one byte beyond the declared length
    overlong.OnChunk(0, tail.data(), int(tail.size()));
    EXPECT_EQ(overlong.Counters().reassemblyErrors, 1u);
    EXPECT_EQ(overlong.Counters().frames, 0u);
}

TEST(MediaChecker, SourceGapsAreDropsAndNumberGapsAreErrors)
{
    DeviceSide device(CFrameGenerator::WithSizes(500, 500, 25));
    CMediaChecker checker(0);
    // Starting at sequence 10 counts no drops; 15 after 11 then counts 15 - 11 - 1 = 3.
    device.Send(checker, 10);
    device.Send(checker, 11);
    device.Send(checker, 15); // the device dropped 12-14: numbering goes on unbroken
    EXPECT_EQ(checker.Counters().drops, 3u);
    EXPECT_EQ(checker.Counters().numberErrors, 0u);

    device.SkipNumber(); // a device that numbers a frame it did not send
    // Number 4 is never sent: this frame has number 5 after 3, while its sequence follows 15
    // without a gap.
    device.Send(checker, 16);
    EXPECT_EQ(checker.Counters().numberErrors, 1u);

    // It gets the next frame number, so only the source sequence shows the repeat.
    device.Send(checker, 16); // a repeated frame
    EXPECT_EQ(checker.Counters().reassemblyErrors, 1u);
}

TEST(MediaChecker, FirstFrameOfAConnectionMustBeNumberOne)
{
    DeviceSide device(CFrameGenerator::WithSizes(500, 500, 25));
    // Uses up number 1, so the first frame goes out as 2.
    device.SkipNumber();
    CMediaChecker checker(0);
    device.Send(checker, 0);
    EXPECT_EQ(checker.Counters().numberErrors, 1u);
}

TEST(MediaChecker, ResetForgetsAHalfFrameAndRestartsNumbering)
{
    CFrameGenerator gen = CFrameGenerator::WithSizes(40000, 40000, 25);
    CMediaChecker checker(0);
    const int length = gen.Build(0, 0, 0);
    checker.OnChunk(0, gen.Data(), BenchFrame::kChunkSize);
    // Makes sure a second chunk was still due, so that Reset really meets a half frame.
    ASSERT_LT(BenchFrame::kChunkSize, length);
    checker.Reset(); // the connection closed mid-frame

    DeviceSide device(CFrameGenerator::WithSizes(40000, 40000, 25));
    // A new connection numbers from 1 again, but its first source sequence need not be 0.
    device.Send(checker, 7);
    device.Send(checker, 8);
    EXPECT_EQ(checker.Counters().frames, 2u);
    EXPECT_EQ(checker.Counters().reassemblyErrors + checker.Counters().numberErrors, 0u);
}

TEST(MediaChecker, FramesOfAnotherChannelAreCounted)
{
    DeviceSide device(CFrameGenerator::WithSizes(500, 500, 25), 2);
    CMediaChecker checker(1);
    device.Send(checker, 0);
    EXPECT_EQ(checker.Counters().channelErrors, 2u); // the header byte and the frame's own word
}

} // namespace
