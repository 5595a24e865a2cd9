/*
 * Runs the writer tool's entry point inside the test process, then checks the file it made by
 * indexing it with the Sifton calls and by reading its raw bytes. RunTool supplies the program
 * name and swallows stderr, IndexFile decodes the 20-byte records, and ReadAll returns the bytes
 * to compare. The tests cover generated streams, wrapped H.264 streams and refused arguments.
 */
#include "sdk/sifton/Sifton.h"
#include "sdk/sifton/tests/RecordedFileFixture.h"
#include "sdk/sifton/writer/CAnnexBSplitter.h"
#include "sdk/sifton/writer/CQvavGenerator.h"
#include "sdk/sifton/writer/QvavWriteCommand.h"
#include "tools/ByteOrder.h"
#include "tools/DebugOutput.h"
#include "tools/PackedTime.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

using namespace recorded_test;

namespace {

struct Indexed {
    uint64_t offset;
    uint32_t length;
    int32_t kind;
    uint32_t time;
};

// An empty result can mean a failed open, a failed build (a negative count skips the loop) or a
// file without frames, so the tests check the number of records before their content.
std::vector<Indexed> IndexFile(const std::string& path)
{
    std::vector<Indexed> out;
    SiftonHandle handle = nullptr;
    if (SiftonOpen(path.c_str(), &handle) != 0)
        return out;
    const int count = SiftonBuildIndex(handle, 0, 1);
    for (int i = 0; i < count; ++i) {
        uint8_t r[kSiftonRecordSize];
        SiftonGetRecord(handle, i, r);
        out.push_back({uint64_t(getU32(r)) | (uint64_t(getU32(r + 4)) << 32), getU32(r + 8), int32_t(getU32(r + 12)),
                       getU32(r + 16)});
    }
    SiftonClose(handle);
    return out;
}

std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int RunTool(std::vector<std::string> args)
{
    args.insert(args.begin(), "qvav_write");
    // argv points into the strings of `args`, so the program name has to be inserted before the
    // first c_str() is taken; a later insert could move the strings.
    std::vector<const char*> argv;
    for (const auto& a : args)
        argv.push_back(a.c_str());
    testing::internal::CaptureStderr();
    const int rc = QvavWriteMain(int(argv.size()), argv.data());
    testing::internal::GetCapturedStderr();
    return rc;
}

class QvavWriterTest : public ::testing::Test {
protected:
    void SetUp() override { SetDebugCapture([](const std::string&) {}); }
    void TearDown() override { SetDebugCapture({}); }
    TempFolder folder_;
};

TEST_F(QvavWriterTest, GeneratedStreamIndexesBackToWhatWasAsked)
{
    const std::string out = folder_.File("gen.qvav");
    ASSERT_EQ(RunTool({"--seconds", "4", "--fps", "25", "--gop", "10", "--bitrate", "1000000", "--audio", "--start",
                   "2012-03-04 23:59:58", out}),
              0);
    const auto records = IndexFile(out);
    const auto bytes = ReadAll(out);
    ASSERT_EQ(records.size(), 200u) << "100 video frames, each with an audio frame";
    uint64_t videoBytes = 0;
    uint64_t next = 0;
    for (size_t n = 0; n < records.size(); ++n) {
        const Indexed& r = records[n];
        EXPECT_EQ(r.offset, next) << "frames back to back, no file header";
        next = r.offset + r.length;
        EXPECT_EQ(getU32(bytes.data() + r.offset + 24), n) << "bytes 24-27: the position";
        // Video and audio frames alternate, so record n belongs to video frame n / 2: records 20
        // and 21 are video frame 10 and its audio frame.
        const size_t video = n / 2;
        if (n % 2) {
            EXPECT_EQ(r.kind, -1) << n;
            continue;
        }
        // Audio records have left the loop by now, so the sum compared with the bit rate below is
        // video alone, frame headers included.
        videoBytes += r.length;
        // With a group of 10, video frames 0, 10, 20 and so on are I-frames and carry the rate 25;
        // the others are P-frames with 0.
        EXPECT_EQ(r.kind, video % 10 == 0 ? 25 : 0) << n;
        const int64_t second = int64_t(video / 25);
        const PackedDateTime t = UnpackDateTime(r.time);
        const int64_t secondsOfDay = t.hour * 3600 + t.minute * 60 + t.second;
        // The start, 23:59:58, is second 86398 of the day. Video frame 50 lies at second 2, which
        // gives 86400 % 86400 = 0, midnight of the 5th.
        EXPECT_EQ(secondsOfDay, (86398 + second) % 86400) << n;
        EXPECT_EQ(t.day, second < 2 ? 4 : 5) << "the date rolls over at midnight";
    }
    EXPECT_EQ(next, bytes.size());
    // 4 s at 1 Mbit/s.
    EXPECT_NEAR(double(videoBytes), 4 * 1000000 / 8.0, 4 * 1000000 / 8.0 * 0.01);
    const CQvavGenerator g({4, 25, 10, 1000000, true, 0});
    // With this ratio a group of 10 weighs as much as 4 + 9 = 13 P-frames.
    EXPECT_EQ(g.IFrameSize(), 4 * g.PFrameSize());
}

TEST_F(QvavWriterTest, TheSameArgumentsGiveTheSameBytes)
{
    // Neither --fps nor --audio is given, so the 50 records expected below also pin the default: 2
    // seconds at 25 frames, without audio.
    const std::vector<std::string> args = {"--seconds", "2", "--bitrate", "500000", "--start", "2020-01-02 03:04:05"};
    auto a = args, b = args;
    a.push_back(folder_.File("a.qvav"));
    b.push_back(folder_.File("b.qvav"));
    ASSERT_EQ(RunTool(a), 0);
    ASSERT_EQ(RunTool(b), 0);
    EXPECT_EQ(ReadAll(folder_.File("a.qvav")), ReadAll(folder_.File("b.qvav")));
    EXPECT_EQ(IndexFile(folder_.File("a.qvav")).size(), 50u);
}

// An Annex B stream: SPS PPS IDR | P | AUD P (two slices) | IDR; one frame per access unit.
TEST_F(QvavWriterTest, AnH264StreamBecomesOneFramePerAccessUnit)
{
    // Appends one NAL unit. A long start code is 00 00 00 01, and its extra zero belongs to the
    // unit that follows, so a position in unitStarts is noted before the call that begins the
    // unit.
    auto nal = [](std::vector<uint8_t>& s, bool longCode, uint8_t header, std::vector<uint8_t> body) {
        if (longCode)
            s.push_back(0);
        s.insert(s.end(), {0, 0, 1, header});
        s.insert(s.end(), body.begin(), body.end());
    };
    std::vector<uint8_t> stream;
    std::vector<size_t> unitStarts;
    unitStarts.push_back(stream.size());
    nal(stream, true, 0x67, {0x42, 0x00, 0x1E}); // SPS
    nal(stream, true, 0x68, {0xCE, 0x38, 0x80}); // PPS
    nal(stream, true, 0x65, {0x88, 0x84, 0x21}); // IDR, first slice
    unitStarts.push_back(stream.size());
    nal(stream, true, 0x41, {0x9A, 0x02, 0x03}); // P, first slice
    unitStarts.push_back(stream.size());
    // The delimiter opens the access unit. The slice after it is a first slice, yet it joins the
    // same unit because no slice has been seen there so far.
    nal(stream, false, 0x09, {0xF0});           // access unit delimiter
    nal(stream, false, 0x41, {0x9A, 0x11});      // P, first slice
    // The byte after the header, 0x40, has its top bit clear, so first_mb_in_slice is not 0 and
    // the slice continues the picture.
    nal(stream, false, 0x41, {0x40, 0x12});      // P, a later slice of the same picture
    unitStarts.push_back(stream.size());
    nal(stream, true, 0x65, {0x88, 0x99});       // IDR
    // The end of the stream serves as a fifth start, so that unitStarts[i + 1] - unitStarts[i]
    // also gives the length of the last unit.
    unitStarts.push_back(stream.size());

    std::vector<AccessUnit> units;
    std::string error;
    ASSERT_TRUE(CAnnexBSplitter::Split(stream.data(), stream.size(), units, &error)) << error;
    ASSERT_EQ(units.size(), 4u);
    const bool idr[] = {true, false, false, true};
    for (size_t i = 0; i < units.size(); ++i) {
        EXPECT_EQ(units[i].offset, unitStarts[i]) << i;
        EXPECT_EQ(units[i].length, unitStarts[i + 1] - unitStarts[i]) << i;
        EXPECT_EQ(units[i].idr, idr[i]) << i;
    }

    const std::string in = folder_.Write("in.264", stream);
    const std::string out = folder_.File("wrapped.qvav");
    ASSERT_EQ(RunTool({"--h264", in, "--fps", "30", "--start", "2012-03-04 05:06:07", out}), 0);
    const auto records = IndexFile(out);
    const auto bytes = ReadAll(out);
    ASSERT_EQ(records.size(), 4u);
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].kind, idr[i] ? 30 : 0) << i;
        // A wrapped frame is the 24-byte header followed by the access unit.
        EXPECT_EQ(records[i].length, 24 + units[i].length) << i;
        EXPECT_TRUE(std::equal(bytes.begin() + ptrdiff_t(records[i].offset + 24),
                               bytes.begin() + ptrdiff_t(records[i].offset + records[i].length),
                               stream.begin() + ptrdiff_t(units[i].offset)))
            << "the access unit's own bytes, start codes included";
    }
}

TEST_F(QvavWriterTest, BadInputWritesNoFile)
{
    // Each stream breaks one rule: the first has an SPS and a P slice but no IDR, the second has
    // two bytes before its start code, and the third has header 0xE5, an IDR header 0x65 with the
    // forbidden top bit set.
    const std::vector<uint8_t> noIdr = {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x41, 0x9A};
    const std::vector<uint8_t> notAnnexB = {0x12, 0x34, 0, 0, 1, 0x65, 0x88};
    const std::vector<uint8_t> forbidden = {0, 0, 1, 0xE5, 0x88};
    const std::string noIdrPath = folder_.Write("noidr.264", noIdr);
    const std::string notAnnexBPath = folder_.Write("raw.264", notAnnexB);
    const std::string forbiddenPath = folder_.Write("forbidden.264", forbidden);
    const std::string out = folder_.File("out.qvav");
    // The 2000000000 bit/s case asks for about 250 MB per frame at 1 frame a second, far above the
    // 16 MiB a frame may have.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--fps", "0", out},
        {"--fps", "256", out},
        {"--seconds", "ten", out},
        {"--seconds", "0", out},
        {"--gop", "0", out},
        {"--bitrate", "-5", out},
        {"--bitrate", "2000000000", "--fps", "1", out},
        {"--start", "2012-02-30 00:00:00", out},
        {"--start", "1999-12-31 23:59:59", out},
        {"--start", out},
        {"--colour", out},
        {out, out},
        {"--h264", folder_.File("missing.264"), out},
        {"--h264", folder_.Path(), out},
        {"--h264", noIdrPath, out},
        {"--h264", notAnnexBPath, out},
        {"--h264", forbiddenPath, out},
        {"--seconds", "1", folder_.File("no-such-folder/out.qvav")},
    };
    for (const auto& args : cases) {
        std::string joined;
        for (const auto& a : args)
            joined += a + " ";
        EXPECT_EQ(RunTool(args), 1) << joined;
        EXPECT_FALSE(std::filesystem::exists(out)) << joined;
    }
    size_t left = 0;
    // The inputs end in .264, so a file with another extension must be an output or a temporary
    // file, whose name ends in the process id.
    for (const auto& entry : std::filesystem::directory_iterator(folder_.Path()))
        left += entry.path().extension() != ".264";
    EXPECT_EQ(left, 0u) << "no temporary file stays behind";
}

} // namespace
