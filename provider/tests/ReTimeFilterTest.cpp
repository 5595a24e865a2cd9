/*
 * Runs frames through the re-timing filter with a fixed clock and checks what a receiver gets and
 * what the filter's output holds. A frame below 1024000 bytes is copied into a work buffer, and if
 * it has a full QVAV header the copy gets the local time in bytes 16 to 19 and a new checksum in
 * byte 23. Larger frames pass through by pointer, unchanged. Send delivers before it returns, so
 * the results are read straight after it. The time zone and the debug capture belong to the whole
 * process and are reset around tests.
 */
#include "provider/CReTimeAVStreamFilter.h"
#include "provider/IAVStreamFilter.h"
#include "provider/tests/FrameTestSupport.h"
#include "tools/DebugOutput.h"
#include "tools/PackedTime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace provider_test;

namespace {

// 2012-03-04 05:06:07 UTC, the wire check value 87 51 C8 30 in UTC.
constexpr time_t kFixedNow = 1330837567;
// Passed to the filter in place of the system clock, so the stamped bytes can be compared with
// constants.
time_t FixedClock()
{
    return kFixedNow;
}

class ReTimeFilterTest : public ::testing::Test {
protected:
    void SetUp() override { SetTimeZone("UTC"); }
    void TearDown() override
    {
        // A test may have installed a capture that refers to its own locals; it must not be called
        // from a later test.
        SetDebugCapture({});
        SetTimeZone("UTC");
    }
    static void SetTimeZone(const char* tz)
    {
        setenv("TZ", tz, 1);
        // Makes the C library read TZ again; without it a conversion may go on using the previous
        // zone.
        tzset();
    }

    std::vector<Delivery> log_;
    RecordingReceiver receiver_{"r", &log_};
};

TEST_F(ReTimeFilterTest, StampsTheCheckValueAndChecksumIntoACopy)
{
    CReTimeAVStreamFilter filter(FixedClock);
    filter.AddReceiver(&receiver_);
    auto input = MakeFrameBytes(200);
    const auto original = input;
    CAVFrame frame = FrameOver(input);
    // The reserved fields are not part of the bytes, so they are given distinct values to show
    // that the filter carries them over.
    frame.Reserved1 = 0x11223344;
    frame.Reserved2 = 0x55667788;

    filter.Send(&frame);

    ASSERT_EQ(log_.size(), 1u);
    const Delivery& d = log_[0];
    EXPECT_NE(d.data, input.data());
    ASSERT_EQ(d.length, 200);
    // The time is stored with its low byte first, so these bytes read as 0x30C85187, the value
    // other tests compare with.
    const uint8_t expectedTime[4] = {0x87, 0x51, 0xC8, 0x30};
    EXPECT_EQ(std::vector<uint8_t>(d.bytes.begin() + 16, d.bytes.begin() + 20),
              std::vector<uint8_t>(expectedTime, expectedTime + 4));
    // The checksum is the low byte of the sum of bytes 0 to 22. That includes the time, so it must
    // be computed after stamping.
    EXPECT_EQ(d.bytes[23], HeaderSum(d.bytes.data()));
    for (size_t i = 0; i < d.bytes.size(); ++i) {
        if ((i >= 16 && i < 20) || i == 23)
            continue;
        EXPECT_EQ(d.bytes[i], original[i]) << "byte " << i;
    }
    EXPECT_EQ(input, original) << "the producer's bytes are never written";
    EXPECT_EQ(filter.Output().Reserved1, 0x11223344u);
    EXPECT_EQ(filter.Output().Reserved2, 0x55667788u);
}

TEST_F(ReTimeFilterTest, StampsLocalTimeOfTheConfiguredZone)
{
    struct Case {
        const char* tz;
        PackedDateTime expected;
    };
    // POSIX zone strings count the offset westward, so "<+08>-8" is eight hours ahead of UTC and
    // gives 13:06:07. "<-07>7" is seven hours behind and goes back over midnight to 22:06:07 on 3
    // March.
    const Case cases[] = {
        {"UTC", {2012, 3, 4, 5, 6, 7}},
        {"<+08>-8", {2012, 3, 4, 13, 6, 7}},
        {"<-07>7", {2012, 3, 3, 22, 6, 7}},
    };
    for (const auto& c : cases) {
        SetTimeZone(c.tz);
        CReTimeAVStreamFilter filter(FixedClock);
        auto input = MakeFrameBytes(64);
        CAVFrame frame = FrameOver(input);
        filter.Send(&frame);
        PackedDateTime got = UnpackDateTime(getU32(filter.Output().Data + 16));
        EXPECT_EQ(PackDateTime(got), PackDateTime(c.expected)) << c.tz;
    }
}

TEST_F(ReTimeFilterTest, SystemClockStampsTheMomentOfFiltering)
{
    CReTimeAVStreamFilter filter;
    filter.AddReceiver(&receiver_);
    auto input = MakeFrameBytes(100);
    CAVFrame frame = FrameOver(input);
    // The second may change during Send, so the stamp may match the time taken on either side of
    // it.
    const time_t before = time(nullptr);
    filter.Send(&frame);
    const time_t after = time(nullptr);
    ASSERT_EQ(log_.size(), 1u);
    const uint32_t stamped = getU32(log_[0].bytes.data() + 16);
    EXPECT_TRUE(stamped == PackLocalTime(before) || stamped == PackLocalTime(after));
}

// What reaches a re-timing receiver, by frame size and content.
TEST_F(ReTimeFilterTest, SizeAndMagicDecideCopyAndStamp)
{
    struct Case {
        const char* name;
        size_t size;
        bool qvav;
        bool sameData;
        bool stamped;
    };
    // The limit is exclusive: 1023999 bytes are copied and stamped, 1024000 go out as the
    // producer's own pointer. Copying and stamping are separate choices, as the two short or
    // headerless rows are copied but keep every byte.
    const Case cases[] = {
        {"header only", 24, true, false, true},
        {"largest copied", 1023999, true, false, true},
        {"work buffer size", 1024000, true, true, false},
        {"larger than the buffer", 1500000, true, true, false},
        {"not QVAV", 5000, false, false, false},
        {"QVAV magic, shorter than a header", 20, true, false, false},
        {"empty", 0, false, false, false},
    };
    for (const auto& c : cases) {
        log_.clear();
        CReTimeAVStreamFilter filter(FixedClock);
        filter.AddReceiver(&receiver_);
        auto input = MakeFrameBytes(c.size, c.qvav);
        // MakeFrameBytes writes a header only from 24 bytes up, so the 20-byte case gets its magic
        // by hand.
        if (c.qvav && c.size < 24 && c.size >= 4)
            std::copy_n("QVAV", 4, input.begin());
        const auto original = input;
        CAVFrame frame = FrameOver(input);

        filter.Send(&frame);

        ASSERT_EQ(log_.size(), 1u) << c.name;
        const Delivery& d = log_[0];
        EXPECT_EQ(d.length, int32_t(c.size)) << c.name;
        // An empty vector has no particular data pointer, so comparing it would say nothing.
        if (c.size > 0) {
            EXPECT_EQ(d.data == input.data(), c.sameData) << c.name;
        }
        if (c.stamped) {
            EXPECT_EQ(getU32(d.bytes.data() + 16), 0x30C85187u) << c.name;
            EXPECT_EQ(d.bytes[23], HeaderSum(d.bytes.data())) << c.name;
            EXPECT_TRUE(std::equal(d.bytes.begin() + 24, d.bytes.end(), original.begin() + 24)) << c.name;
        } else {
            EXPECT_EQ(d.bytes, original) << c.name;
        }
    }
}

TEST_F(ReTimeFilterTest, WorkBufferReadsClearedPastEachFrame)
{
    CReTimeAVStreamFilter filter(FixedClock);
    auto big = MakeFrameBytes(4000);
    auto small = MakeFrameBytes(30);
    CAVFrame bigFrame = FrameOver(big);
    CAVFrame smallFrame = FrameOver(small);
    filter.Send(&bigFrame);
    filter.Send(&smallFrame);
    const uint8_t* buffer = filter.Output().Data;
    // Bytes 30 to 3999 were filled by the larger frame and must read zero after the 30-byte one.
    for (int i = 30; i < 4000; ++i)
        ASSERT_EQ(buffer[i], 0) << "byte " << i << " left from the previous frame";
}

TEST_F(ReTimeFilterTest, FiltersEvenWithoutReceivers)
{
    CReTimeAVStreamFilter filter(FixedClock);
    auto input = MakeFrameBytes(48);
    CAVFrame frame = FrameOver(input);
    filter.Send(&frame);
    // With no receiver to record a delivery, the result is read from Output, which must be the
    // filter's copy and not the input.
    ASSERT_NE(filter.Output().Data, input.data());
    EXPECT_EQ(getU32(filter.Output().Data + 16), 0x30C85187u);
}

// Frames that would make a receiver read out of bounds never reach one, whichever group.
TEST_F(ReTimeFilterTest, MalformedFramesAreDroppedWithALine)
{
    std::vector<std::string> lines;
    SetDebugCapture([&](const std::string& line) { lines.push_back(line); });
    // A valid address for the negative lengths, so the length alone is the reason for dropping
    // those frames.
    uint8_t byte = 0;
    struct Case {
        const char* name;
        int32_t length;
        const uint8_t* data;
    };
    const Case cases[] = {
        {"negative length", -1, &byte},
        {"most negative length", INT32_MIN, &byte},
        {"length without data", 100, nullptr},
    };
    CReTimeAVStreamFilter retime(FixedClock);
    IAVStreamFilter plain;
    retime.AddReceiver(&receiver_);
    plain.AddReceiver(&receiver_);
    for (const auto& c : cases) {
        lines.clear();
        CAVFrame frame;
        frame.Length = c.length;
        frame.Data = c.data;
        retime.Send(&frame);
        plain.Send(&frame);
        EXPECT_TRUE(log_.empty()) << c.name;
        // One line from each of the two filters.
        EXPECT_EQ(lines.size(), 2u) << c.name;
    }
    plain.Send(nullptr);
    retime.Send(nullptr);
    EXPECT_TRUE(log_.empty());
}

} // namespace
