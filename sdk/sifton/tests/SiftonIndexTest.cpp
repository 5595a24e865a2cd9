/*
 * Lays out recorded files frame by frame with CQvavWriter, indexes them through the Sifton calls
 * and compares the records with what was written. Index runs open, build, read and close for one
 * path, and also asks for the record numbers just outside the range. The fixture collects debug
 * lines in lines_, from which the tests tell how many runs were skipped and where.
 */
#include "sdk/sifton/Sifton.h"
#include "sdk/sifton/tests/RecordedFileFixture.h"
#include "sdk/sifton/writer/CQvavWriter.h"
#include "tools/ByteOrder.h"
#include "tools/DebugOutput.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace recorded_test;

namespace {

struct Record {
    uint64_t offset;
    uint32_t length;
    int32_t kind;
    uint32_t time;
    bool operator==(const Record&) const = default;
};

// gtest finds this operator through the argument's namespace and uses it to print records when a
// comparison fails; without it the output would be raw bytes.
std::ostream& operator<<(std::ostream& os, const Record& r)
{
    return os << "{" << r.offset << ", " << r.length << ", " << r.kind << ", " << r.time << "}";
}

// Indexes `path`; the records, and the build's result (-100: the open failed).
std::vector<Record> Index(const std::string& path, int* result = nullptr)
{
    std::vector<Record> records;
    SiftonHandle handle = nullptr;
    if (SiftonOpen(path.c_str(), &handle) != 0) {
        if (result)
            *result = -100;
        return records;
    }
    const int built = SiftonBuildIndex(handle, 0, 1);
    if (result)
        *result = built;
    // The number of records is asked for separately instead of taken from `built`, so callers can
    // check that the two agree. After a failed build it is 0 and the loop does nothing.
    const int count = SiftonRecordCount(handle);
    for (int i = 0; i < count; ++i) {
        uint8_t r[kSiftonRecordSize];
        EXPECT_EQ(SiftonGetRecord(handle, i, r), 0);
        records.push_back({uint64_t(getU32(r)) | (uint64_t(getU32(r + 4)) << 32), getU32(r + 8),
                           int32_t(getU32(r + 12)), getU32(r + 16)});
    }
    // `count` is the first number past the end; for an empty index that is record 0.
    uint8_t r[kSiftonRecordSize];
    EXPECT_NE(SiftonGetRecord(handle, count, r), 0) << "record = count";
    EXPECT_NE(SiftonGetRecord(handle, -1, r), 0);
    EXPECT_EQ(SiftonClose(handle), 0);
    return records;
}

std::vector<uint8_t> Garbage(size_t n, uint8_t seed = 1)
{
    std::vector<uint8_t> bytes(n);
    // Each byte is 13 above the one before, modulo 256, so a given size and seed always produce
    // the same bytes and a failing case can be repeated.
    for (size_t i = 0; i < n; ++i)
        bytes[i] = uint8_t(seed + i * 13);
    if (n >= 4)
        std::copy_n("QVA", 3, bytes.begin() + ptrdiff_t(n / 2)); // a near-miss of the magic
    return bytes;
}

constexpr uint8_t I = QvavHeader::kIFrame, P = QvavHeader::kPFrame, A = QvavHeader::kAudioFrame,
                  D = QvavHeader::kDataFrame;
constexpr uint32_t kMax = QvavHeader::kMaxLength;

class SiftonIndexTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetDebugCapture([this](const std::string& line) { lines_.push_back(line); });
    }
    // The capture set in SetUp holds `this`, so it has to be replaced before the fixture is
    // destroyed.
    void TearDown() override { SetDebugCapture({}); }
    TempFolder folder_;
    std::vector<std::string> lines_;
};

TEST_F(SiftonIndexTest, IndexesExactlyTheFramesThatHold)
{
    // `expected` is compared with the index, and its size with the build's result. `skippedRuns`
    // is the number of log lines: one for each unbroken stretch without a frame, however long it
    // is.
    struct Case {
        const char* name;
        std::function<void(CQvavWriter&)> build;
        std::vector<Record> expected;
        size_t skippedRuns;
    };
    const uint32_t t = kFixtureTime;
    auto clean = [](CQvavWriter& w) {
        w.AddFrame(FrameSpec(I, 100, 0, 25));
        w.AddFrame(FrameSpec(P, 50));
        w.AddFrame(FrameSpec(A, 40));
        w.AddFrame(FrameSpec(D, 30));
    };
    const std::vector<Record> cleanRecords = {{0, 100, 25, t}, {100, 50, 0, t}, {150, 40, -1, t}, {190, 30, -2, t}};
    // Moves the four clean records by the bytes put before them: with 37 the offsets 0, 100, 150
    // and 190 become 37, 137, 187 and 227.
    auto shifted = [&](uint64_t by) {
        auto r = cleanRecords;
        for (auto& x : r)
            x.offset += by;
        return r;
    };
    // `declaredLength` changes what the header says, not the bytes the frame takes up. short23
    // still fills 60 bytes, so the frame after it is expected at 60, while truncated claims 101
    // bytes but has 100.
    QvavFrameSpec badSum = FrameSpec(P, 60);
    badSum.badChecksum = true;
    QvavFrameSpec short23 = FrameSpec(P, 60);
    short23.declaredLength = 23;
    QvavFrameSpec truncated = FrameSpec(I, 100, 0, 25);
    truncated.declaredLength = 101;
    const Case cases[] = {
        {"clean", clean, cleanRecords, 0},
        {"garbage before", [&](CQvavWriter& w) { w.AddRaw(Garbage(37)); clean(w); }, shifted(37), 1},
        {"garbage between",
         [&](CQvavWriter& w) {
             // 100 bytes of frame and 13 of garbage put the second frame at 113.
             w.AddFrame(FrameSpec(I, 100, 0, 25));
             w.AddRaw(Garbage(13));
             w.AddFrame(FrameSpec(P, 50));
         },
         {{0, 100, 25, t}, {113, 50, 0, t}},
         1},
        {"garbage after", [&](CQvavWriter& w) { clean(w); w.AddRaw(Garbage(10)); }, cleanRecords, 1},
        {"bad checksum",
         [&](CQvavWriter& w) {
             w.AddFrame(FrameSpec(I, 100, 0, 25));
             w.AddFrame(badSum);
             w.AddFrame(FrameSpec(P, 50));
         },
         {{0, 100, 25, t}, {160, 50, 0, t}},
         1},
        {"length 23",
         [&](CQvavWriter& w) {
             w.AddFrame(short23);
             w.AddFrame(FrameSpec(I, 100, 0, 25));
         },
         {{60, 100, 25, t}},
         1},
        {"16 MiB counts, 16 MiB + 1 does not",
         [&](CQvavWriter& w) {
             // The first frame is exactly at the limit. The second is one byte over it, so its
             // whole kMax + 1 bytes are skipped as one run and the last frame starts at 2 * kMax +
             // 1.
             w.AddFrame(FrameSpec(I, kMax, 0, 25));
             w.AddFrame(FrameSpec(I, kMax + 1, 0, 25));
             w.AddFrame(FrameSpec(P, 50));
         },
         {{0, kMax, 25, t}, {2 * uint64_t(kMax) + 1, 50, 0, t}},
         1},
        {"truncated tail",
         [&](CQvavWriter& w) {
             // The last frame starts at 150 and claims to end at 251, but the file ends at 250, so
             // its 100 bytes are skipped.
             w.AddFrame(FrameSpec(I, 100, 0, 25));
             w.AddFrame(FrameSpec(P, 50));
             w.AddFrame(truncated);
         },
         {{0, 100, 25, t}, {100, 50, 0, t}},
         1},
        {"empty", [](CQvavWriter&) {}, {}, 0},
        {"garbage only", [&](CQvavWriter& w) { w.AddRaw(Garbage(5000)); }, {}, 1},
        {"shorter than a header", [&](CQvavWriter& w) { w.AddRaw(Garbage(23)); }, {}, 1},
        {"unknown type and rate 0",
         [&](CQvavWriter& w) {
             // An unknown type is still a frame, of kind -2, and its rate 9 is ignored. An I-frame
             // with rate 0 gets kind 0, the same value as a P-frame.
             w.AddFrame(FrameSpec(0x77, 30, 0, 9));
             w.AddFrame(FrameSpec(I, 40, 0, 0));
         },
         {{0, 30, -2, t}, {30, 40, 0, t}},
         0},
    };
    for (const auto& c : cases) {
        CQvavWriter writer;
        c.build(writer);
        const std::string path = folder_.Write("case.qvav", writer.Bytes());
        // One fixture serves all the cases, so lines from the case before would be counted again.
        lines_.clear();
        int result = 0;
        EXPECT_EQ(Index(path, &result), c.expected) << c.name;
        EXPECT_EQ(result, int(c.expected.size())) << c.name;
        EXPECT_EQ(lines_.size(), c.skippedRuns) << c.name;
    }
}

TEST_F(SiftonIndexTest, TheSkippedRunIsLoggedWithOffsetAndCount)
{
    CQvavWriter writer;
    writer.AddFrame(FrameSpec(I, 100, 0, 25));
    writer.AddRaw(Garbage(13));
    writer.AddFrame(FrameSpec(P, 50));
    Index(folder_.Write("g.qvav", writer.Bytes()));
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_EQ(lines_[0], "Sifton: 13 bytes without a frame at offset 100\n");
}

TEST_F(SiftonIndexTest, OnlyRegularFilesOpen)
{
    // A plain read-only open of a fifo waits for a writer, and none exists here, so this case also
    // shows that SiftonOpen does not hang.
    const std::string fifo = folder_.File("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {folder_.File("missing.qvav"), folder_.Path(), fifo, std::string("/dev/zero"),
                                    std::string()}) {
        // The non-null start value proves that SiftonOpen itself sets the handle to null when it
        // fails.
        SiftonHandle handle = reinterpret_cast<SiftonHandle>(1);
        EXPECT_NE(SiftonOpen(path.c_str(), &handle), 0) << path;
        EXPECT_EQ(handle, nullptr) << path;
    }
    EXPECT_NE(SiftonOpen(nullptr, nullptr), 0);
    EXPECT_LT(SiftonBuildIndex(nullptr, 0, 1), 0);
    EXPECT_EQ(SiftonRecordCount(nullptr), 0);
    EXPECT_NE(SiftonClose(nullptr), 0);
}

// Offsets past 4 GiB fill word 1; the hole between is jumped over, not read.
TEST_F(SiftonIndexTest, FramesPastAFourGigabyteHoleKeepTheirWholeOffset)
{
    const std::string path = folder_.File("sparse.qvav");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> first, late;
    CQvavWriter::AppendFrame(FrameSpec(I, 100, 0, 25), first);
    CQvavWriter::AppendFrame(FrameSpec(I, 200, 0, 25), late);
    CQvavWriter::AppendFrame(FrameSpec(P, 80), late);
    // 5 GiB is 2^32 + 2^30, so word 1 must be 1 and word 0 must be 0x40000007. An index that kept
    // just the low word would report an offset near 1 GiB.
    const uint64_t at = (uint64_t(5) << 30) + 7;
    ASSERT_EQ(::pwrite(fd, first.data(), first.size(), 0), ssize_t(first.size()));
    // Writing far past the end leaves a gap that reads as zeros. It holds no frame, so it is
    // expected in the log as a single run of at - 100 bytes.
    ASSERT_EQ(::pwrite(fd, late.data(), late.size(), off_t(at)), ssize_t(late.size()));
    ::close(fd);
    const uint32_t t = kFixtureTime;
    EXPECT_EQ(Index(path), (std::vector<Record>{{0, 100, 25, t}, {at, 200, 25, t}, {at + 200, 80, 0, t}}));
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_EQ(lines_[0], "Sifton: " + std::to_string(at - 100) + " bytes without a frame at offset 100\n");
}

TEST_F(SiftonIndexTest, BuildingAgainGivesTheSameIndex)
{
    CQvavWriter writer;
    writer.AddFrame(FrameSpec(I, 100, 0, 25));
    writer.AddFrame(FrameSpec(P, 50));
    SiftonHandle handle = nullptr;
    ASSERT_EQ(SiftonOpen(folder_.Write("a.qvav", writer.Bytes()).c_str(), &handle), 0);
    EXPECT_EQ(SiftonRecordCount(handle), 0) << "before any build";
    EXPECT_EQ(SiftonBuildIndex(handle, 0, 1), 2);
    // The second build has to replace the records of the first; appending would give 4.
    EXPECT_EQ(SiftonBuildIndex(handle, 0, 1), 2);
    EXPECT_EQ(SiftonRecordCount(handle), 2);
    SiftonClose(handle);
}

} // namespace
