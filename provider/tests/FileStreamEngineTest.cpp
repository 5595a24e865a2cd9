/*
 * Plays small recorded files through the file engine with a stepped timer and a fake clock, so
 * that the times of ticks are exact; only the last test runs in real time. The fixture writes the
 * frames to a temporary file and keeps the bytes of each one. The engine sends to a source, whose
 * receiver logs the deliveries, and the stepping helper compares them with the kept bytes. Clock
 * and timer have to be moved on together, the clock first.
 */
#include "provider/CFileStreamEngine.h"
#include "provider/CStreamSource.h"
#include "provider/LoginFileInfor.h"
#include "provider/tests/FrameTestSupport.h"
#include "sdk/sifton/tests/RecordedFileFixture.h"
#include "sdk/sifton/writer/CQvavWriter.h"
#include "tools/DebugOutput.h"
#include "tools/OSTimer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <thread>
#include <unistd.h>

using namespace provider_test;
using namespace recorded_test;

// Reaches the engine's private members, so that offsets and lengths can be tried that the file
// itself does not contain.
struct FileEngineTestAccess {
    // Reads `entry` as the engine's next frame.
    static bool Read(CFileStreamEngine& engine, const FrameIndexEntry& entry, CAVFrame& frame)
    {
        // The engine must have been started, or there is no context to change. The braces copy the
        // entry before the old index is overwritten, so an entry of that same index may be passed
        // in. The engine's own playback list is lost afterwards.
        engine.context_->index = {entry};
        engine.position_ = 0;
        int type = 0;
        return engine.ReadNextFrame(frame, type);
    }
};

namespace {

// The clock is a free function, so its time is a global; SetUp puts it back to 0 before each test.
uint32_t g_now = 0;
uint32_t FakeClock()
{
    return g_now;
}

// A source that only collects frames; its record is set as a file source's Login sets it.
class PlainSource : public CStreamSource {
public:
    // Login does nothing in this class, so the record with the path and the loading type has to be
    // put in place here.
    explicit PlainSource(LoginInfor* record) { login_ = record; }
    long Login(LoginInfor*) override { return 0; }
    bool LoginOut() override { return true; }
};


constexpr uint8_t I = QvavHeader::kIFrame, P = QvavHeader::kPFrame, A = QvavHeader::kAudioFrame,
                  D = QvavHeader::kDataFrame;

class FileStreamEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetDebugCapture([this](const std::string& line) { lines_.push_back(line); });
        g_now = 0;
    }
    // The capture holds a pointer to this fixture, so it has to be taken away before the fixture
    // is destroyed.
    void TearDown() override { SetDebugCapture({}); }

    // Writes the frames, remembering each frame's bytes.
    std::string WriteFile(const std::vector<QvavFrameSpec>& specs, const std::string& name = "f.qvav")
    {
        CQvavWriter writer;
        // Position n holds the bytes of the n-th frame of the latest file. StepFor looks frames up
        // by their number, so a test that uses it has to number its frames 0, 1, 2 and so on.
        frames_.clear();
        for (const auto& s : specs) {
            std::vector<uint8_t> one;
            CQvavWriter::AppendFrame(s, one);
            frames_.push_back(one);
            writer.AddFrame(s);
        }
        return folder_.Write(name, writer.Bytes());
    }

    // Returns the engine even when Start failed; the result of the latest call is in started_. The
    // record is shared by all engines of a test and has to be filled before Start.
    std::unique_ptr<CFileStreamEngine> StartEngine(const std::string& path, bool memory)
    {
        record_.FilePath = path;
        record_.LoadingType = memory;
        auto engine = std::make_unique<CFileStreamEngine>(&timers_, &FakeClock);
        started_ = engine->Start(&source_);
        return engine;
    }

    // Steps the timer and the clock on for `span` ms on the 2 ms grid; the frame numbers
    // sent per tick.
    std::vector<std::vector<uint32_t>> StepFor(uint32_t span)
    {
        std::vector<std::vector<uint32_t>> ticks;
        // now_ carries on from the call before: spans of 80 and then 100 ms cover the time from 0
        // to 180 ms.
        for (const uint32_t end = now_ + span; now_ < end;) {
            now_ += 2;
            log_.clear();
            // The clock is set before the step, so that a tick run by the step sees the same time
            // as the timer.
            g_now = now_;
            timers_.Step(now_);
            // Passes that send nothing leave no entry, so the result shows the order and grouping
            // of the frames but not their times. At 40 ms a tick, a span of 200 ms gives five
            // entries.
            if (log_.empty())
                continue;
            std::vector<uint32_t> numbers;
            // The frame number is the 32-bit value at offset 8 of the frame.
            for (const auto& d : log_)
                numbers.push_back(getU32(d.bytes.data() + 8));
            ticks.push_back(numbers);
            for (const auto& d : log_)
                EXPECT_EQ(d.bytes, frames_[getU32(d.bytes.data() + 8)]) << "the file's own bytes";
        }
        return ticks;
    }

    TempFolder folder_;
    COSTimerService timers_{COSTimerService::Mode::Stepped};
    LoginFileInfor record_;
    // The source points at the record and the receiver at the log, so each is declared after the
    // object it uses and destroyed before it.
    PlainSource source_{&record_};
    std::vector<Delivery> log_;
    RecordingReceiver receiver_{"r", &log_};
    std::vector<std::vector<uint8_t>> frames_;
    std::vector<std::string> lines_;
    bool started_ = false;
    uint32_t now_ = 0;
};

using Ticks = std::vector<std::vector<uint32_t>>;

TEST_F(FileStreamEngineTest, EachTickSendsOneVideoFrameAfterTheFramesBeforeIt)
{
    // A tick ends with a video frame. Frame 0 goes alone, the audio frames 1 and 2 go out with
    // P-frame 3, and data frame 4 with P-frame 5; then the file starts over. Rate 25 gives 1000 /
    // 25 = 40 ms, so 200 ms hold five ticks.
    const std::string path =
        WriteFile({FrameSpec(I, 100, 0, 25), FrameSpec(A, 40, 1), FrameSpec(A, 41, 2), FrameSpec(P, 60, 3), FrameSpec(D, 30, 4), FrameSpec(P, 61, 5)});
    for (bool memory : {false, true}) {
        source_.AddStreamReceiver(&receiver_, 0);
        auto engine = StartEngine(path, memory);
        ASSERT_TRUE(started_);
        EXPECT_EQ(engine->Context()->frameRate, 25);
        ASSERT_EQ(engine->Tasks().size(), 1u);
        EXPECT_EQ(engine->Tasks()[0].interval, 40);
        EXPECT_EQ(StepFor(200), (Ticks{{0}, {1, 2, 3}, {4, 5}, {0}, {1, 2, 3}})) << memory;
        // The engine goes before the receiver is detached, and its timer with it, so the memory
        // round starts with a single task again.
        engine.reset();
        source_.RemoveStreamReceiver(&receiver_, 0);
    }
}

TEST_F(FileStreamEngineTest, RecordsBeforeTheFirstRateAreNeverSent)
{
    // Frames 0 and 1 lie before the first I-frame with a rate: they are among the 4 records
    // counted but not among the 2 indexed, and the loop runs over 2 and 3 alone. Rate 10 gives 100
    // ms, so 400 ms hold four ticks.
    const std::string path = WriteFile({FrameSpec(P, 50, 0), FrameSpec(A, 40, 1), FrameSpec(I, 100, 2, 10), FrameSpec(P, 60, 3)});
    source_.AddStreamReceiver(&receiver_, 0);
    auto engine = StartEngine(path, false);
    ASSERT_TRUE(started_);
    EXPECT_EQ(engine->Context()->recordCount, 4u);
    EXPECT_EQ(engine->Context()->index.size(), 2u);
    EXPECT_EQ(engine->Tasks()[0].interval, 100);
    EXPECT_EQ(StepFor(400), (Ticks{{2}, {3}, {2}, {3}}));
}

// Without a rate there is no interval to tick at, so Start refuses and must leave neither a
// context nor a timer behind.
TEST_F(FileStreamEngineTest, AFileWithoutARateFailsToStart)
{
    struct Case {
        const char* name;
        std::vector<QvavFrameSpec> frames;
    };
    const Case cases[] = {
        {"P-frames and audio", {FrameSpec(P, 50, 0), FrameSpec(A, 40, 1)}},
        {"an I-frame of rate 0", {FrameSpec(I, 50, 0, 0), FrameSpec(P, 40, 1)}},
        {"no frame", {}},
    };
    for (const auto& c : cases) {
        lines_.clear();
        for (bool memory : {false, true}) {
            auto engine = StartEngine(WriteFile(c.frames), memory);
            EXPECT_FALSE(started_) << c.name;
            EXPECT_FALSE(engine->Started()) << c.name;
            EXPECT_EQ(engine->Context(), nullptr) << c.name;
            EXPECT_EQ(timers_.TimerCount(), 0u) << c.name;
        }
        // The lines are cleared once for each case and both modes run after that, hence two.
        EXPECT_EQ(std::count(lines_.begin(), lines_.end(), "Start File Engine Faild! 2\n"), 2) << c.name;
    }
}

// Ticks 40 ms apart on a punctual timer, 42 after a pass that came late; also while the
// 32-bit clock wraps.
TEST_F(FileStreamEngineTest, PeriodsFollowTheTwoMillisecondGridAcrossTheClockWrap)
{
    const std::string path = WriteFile({FrameSpec(I, 100, 0, 25), FrameSpec(P, 60, 1)});
    source_.AddStreamReceiver(&receiver_, 0);
    auto engine = StartEngine(path, false);
    ASSERT_TRUE(started_);
    const uint32_t base = 0xFFFFFF00u; // wraps after 256 ms
    std::vector<uint32_t> sentAt;
    // Only the clock given to the engine wraps; the timer is stepped with the small value t.
    for (uint32_t t = 2; t <= 800; t += 2) {
        log_.clear();
        // Every seventh pass reads the clock a millisecond late, as a late thread would.
        g_now = base + t + ((t / 2) % 7 == 3 ? 1 : 0);
        // The late passes are t = 6, 20, 34 and so on, 14 ms apart. Ticks 40 ms apart move through
        // that pattern until one meets a late pass. 42 ms are 21 passes, three times seven, so a
        // tick that far after a late one is late as well and both readings carry the same extra
        // millisecond.
        timers_.Step(t);
        if (!log_.empty())
            sentAt.push_back(g_now);
    }
    // Even at 42 ms throughout, 800 ms have room for 19 ticks; 18 allows for a late first one.
    ASSERT_GE(sentAt.size(), 18u);
    std::set<uint32_t> intervals;
    for (size_t i = 1; i < sentAt.size(); ++i)
        intervals.insert(sentAt[i] - sentAt[i - 1]);
    for (uint32_t interval : intervals)
        EXPECT_TRUE(interval >= 40 && interval <= 42) << interval;
    EXPECT_TRUE(intervals.count(40) && intervals.count(42)) << "punctual and late passes both seen";
}

TEST_F(FileStreamEngineTest, StopKeepsTheIndexAndStartRebuildsIt)
{
    const std::string path = WriteFile({FrameSpec(I, 100, 0, 25), FrameSpec(P, 60, 1), FrameSpec(P, 61, 2)});
    source_.AddStreamReceiver(&receiver_, 0);
    auto engine = StartEngine(path, false);
    ASSERT_TRUE(started_);
    // Stopping after two ticks leaves frame 2 unsent, so a restart that resumed would differ from
    // one that begins again.
    EXPECT_EQ(StepFor(80), (Ticks{{0}, {1}}));
    lines_.clear();
    EXPECT_FALSE(engine->Start(&source_)) << "started already";
    EXPECT_EQ(lines_, std::vector<std::string>{"Start File Engine Faild! 1\n"});

    EXPECT_TRUE(engine->Stop());
    EXPECT_EQ(timers_.TimerCount(), 0u);
    EXPECT_EQ(engine->Context()->index.size(), 3u) << "Stop keeps the index";
    EXPECT_TRUE(StepFor(100).empty());

    // The file changes while stopped: the next Start indexes it anew, at its own rate.
    WriteFile({FrameSpec(I, 100, 0, 10), FrameSpec(P, 70, 1)});
    // WriteFile has replaced frames_ too, so StepFor now compares with the new file's bytes.
    EXPECT_TRUE(engine->Start(&source_));
    EXPECT_EQ(engine->Context()->frameRate, 10);
    ASSERT_EQ(engine->Tasks().size(), 1u) << "one task, not two pumping at once";
    // Playback begins at frame 0 again, not at the place where it was stopped. At the new 100 ms
    // interval, 400 ms hold four ticks.
    EXPECT_EQ(StepFor(400), (Ticks{{0}, {1}, {0}, {1}}));
}

TEST_F(FileStreamEngineTest, FileModeSendsFramesUpToTheReadBufferSize)
{
    const int32_t kMax = CFileStreamEngine::kReadBufferSize;
    // One frame fills the read buffer exactly and the next is a single byte longer. The limit
    // concerns file mode only; from memory both are sent.
    const std::string path = WriteFile({FrameSpec(I, uint32_t(kMax), 0, 25), FrameSpec(P, uint32_t(kMax) + 1, 1)});
    for (bool memory : {false, true}) {
        source_.AddStreamReceiver(&receiver_, 0);
        auto engine = StartEngine(path, memory);
        ASSERT_TRUE(started_);
        lines_.clear();
        // 160 ms are four ticks. In file mode the second and the fourth fail, which leaves two
        // sends of frame 0 and two debug lines.
        const Ticks ticks = StepFor(160);
        if (memory) {
            EXPECT_EQ(ticks, (Ticks{{0}, {1}, {0}, {1}}));
        } else {
            EXPECT_EQ(ticks, (Ticks{{0}, {0}})) << "819,201 bytes never sent";
            EXPECT_EQ(std::count(lines_.begin(), lines_.end(), "[TW][Realplay]!!!!!!!!Read Frame failed!!!!!!!!\n"), 2)
                << "a line each time the loop reaches it";
        }
        engine.reset();
        source_.RemoveStreamReceiver(&receiver_, 0);
    }
}

TEST_F(FileStreamEngineTest, AFileShortenedAfterStartSendsWhatCanStillBeRead)
{
    const std::string path = WriteFile({FrameSpec(I, 100, 0, 25), FrameSpec(P, 200, 1), FrameSpec(P, 50, 2)});
    source_.AddStreamReceiver(&receiver_, 0);
    auto engine = StartEngine(path, false);
    ASSERT_TRUE(started_);
    // Frame 0 takes bytes 0 to 99 and frame 1 bytes 100 to 299, so a cut at 220 leaves 120 bytes
    // of frame 1 and nothing of frame 2. The index was built before the cut and still lists the
    // full lengths.
    ASSERT_EQ(::truncate(path.c_str(), 100 + 120), 0);
    std::vector<int32_t> lengths;
    // The steps are written out because StepFor would compare the shortened frame with its full
    // 200 bytes.
    for (uint32_t t = 2; t <= 160; t += 2) {
        log_.clear();
        g_now = t;
        timers_.Step(t);
        for (const auto& d : log_)
            lengths.push_back(d.length);
    }
    EXPECT_EQ(lengths, (std::vector<int32_t>{100, 120, 100})) << "a short read is sent, a read of nothing is not";
    EXPECT_EQ(std::count(lines_.begin(), lines_.end(), "[TW][Realplay]!!!!!!!!Read Frame failed!!!!!!!!\n"), 1);
}

TEST_F(FileStreamEngineTest, FrameReadsStayInsideTheFile)
{
    // 1000 bytes of frames, and a frame past a 5 GiB hole in a second, sparse file.
    std::vector<QvavFrameSpec> specs = {FrameSpec(I, 400, 0, 25), FrameSpec(P, 600, 1)};
    const std::string path = WriteFile(specs);
    struct Case {
        const char* name;
        FrameIndexEntry entry;
        int32_t expected; // bytes sent; -1 a read failure
    };
    // The file ends at 400 + 600 = 1000, so 50 bytes from offset 980 come back as 20. An entry
    // that yields no byte at all is a failure with one debug line, in both modes.
    const Case cases[] = {
        {"inside", {100, 50, 1}, 50},
        {"crossing the end", {980, 50, 1}, 20},
        {"starting at the end", {1000, 10, 1}, -1},
        {"starting past the end", {5000, 10, 1}, -1},
        {"length 0", {0, 0, 1}, -1},
        {"negative length", {0, -5, 1}, -1},
        {"negative offset", {-1, 5, 1}, -1},
    };
    for (bool memory : {false, true}) {
        auto engine = StartEngine(path, memory);
        ASSERT_TRUE(started_);
        for (const auto& c : cases) {
            CAVFrame frame;
            lines_.clear();
            const bool ok = FileEngineTestAccess::Read(*engine, c.entry, frame);
            EXPECT_EQ(ok ? frame.Length : -1, c.expected) << c.name << (memory ? " (memory)" : " (file)");
            EXPECT_EQ(lines_.size(), ok ? 0u : 1u) << c.name;
        }
    }

    const std::string sparse = folder_.File("sparse.qvav");
    std::vector<uint8_t> first, late;
    CQvavWriter::AppendFrame(FrameSpec(I, 100, 0, 25), first);
    CQvavWriter::AppendFrame(FrameSpec(P, 300, 7), late);
    // The offset does not fit in 32 bits: cut to that width, 5 GiB plus 3 would become 1 GiB plus
    // 3.
    const int64_t at = (int64_t(5) << 30) + 3;
    const int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_EQ(::pwrite(fd, first.data(), first.size(), 0), ssize_t(first.size()));
    // Writing past the end leaves a hole that reads as zeros, and indexing has to get across it to
    // find the second frame.
    ASSERT_EQ(::pwrite(fd, late.data(), late.size(), off_t(at)), ssize_t(late.size()));
    ::close(fd);
    auto engine = StartEngine(sparse, false);
    ASSERT_TRUE(started_);
    ASSERT_EQ(engine->Context()->index.size(), 2u);
    EXPECT_EQ(engine->Context()->index[1].offset, at) << "past 4 GiB";
    CAVFrame frame;
    ASSERT_TRUE(FileEngineTestAccess::Read(*engine, engine->Context()->index[1], frame));
    EXPECT_EQ(std::vector<uint8_t>(frame.Data, frame.Data + frame.Length), late);
}

// An engine can be destroyed before any Start, after a failed one, or while it runs; each is tried
// in turn.
TEST_F(FileStreamEngineTest, DestroyingFreesOnlyWhatExists)
{
    { CFileStreamEngine never(&timers_, &FakeClock); }
    auto failed = StartEngine(folder_.File("missing.qvav"), false);
    EXPECT_FALSE(started_);
    failed.reset();
    // A running engine destroyed without Stop ends its timer before anything is freed.
    const std::string path = WriteFile({FrameSpec(I, 100, 0, 25)});
    auto running = StartEngine(path, true);
    ASSERT_TRUE(started_);
    EXPECT_EQ(timers_.TimerCount(), 1u);
    running.reset();
    EXPECT_EQ(timers_.TimerCount(), 0u);
    EXPECT_EQ(timers_.Step(1000), 0);
}

// On the process's real timer and clock: frames come, and stop with Stop.
TEST_F(FileStreamEngineTest, RealTimerSmoke)
{
    const std::string path = WriteFile({FrameSpec(I, 100, 0, 50), FrameSpec(P, 60, 1)});
    CountingReceiver counter;
    source_.AddStreamReceiver(&counter, 0);
    record_.FilePath = path;
    CFileStreamEngine engine;
    ASSERT_TRUE(engine.Start(&source_));
    // The wait is bounded by 3000 sleeps of 1 ms. Five frames at 50 a second need about 100 ms, so
    // a slow machine has plenty of room.
    for (int i = 0; i < 3000 && counter.calls.load() < 5; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GE(counter.calls.load(), 5);
    EXPECT_TRUE(engine.Stop());
    const int after = counter.calls.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Two more frames would have been due within the 50 ms, so an unchanged count shows that
    // delivery has ended.
    EXPECT_EQ(counter.calls.load(), after);
    EXPECT_FALSE(OSTimerDefaultService().ThreadRunning());
}

} // namespace
