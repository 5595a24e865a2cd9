/*
 * Takes file sources from login to destruction, mostly through the C entry points, while the real
 * timer thread delivers the frames. A successful login opens the file, starts an engine and
 * registers the source; a failed one must leave none of this behind. Receivers run on another
 * thread, so they guard their data with a mutex and the tests wait for them with a time limit.
 * Registry and timer service are shared by the whole process, which is why the registry is cleared
 * after each test.
 */
#include "provider/CFileStreamSource.h"
#include "provider/CSourceRegistry.h"
#include "provider/DeviceFunctions.h"
#include "provider/LoginDeviceInfor.h"
#include "provider/LoginFileInfor.h"
#include "provider/tests/FrameTestSupport.h"
#include "sdk/sifton/tests/RecordedFileFixture.h"
#include "sdk/sifton/writer/CQvavWriter.h"
#include "tools/DebugOutput.h"
#include "tools/OSTimer.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <thread>

using namespace provider_test;
using namespace recorded_test;

namespace {

// The directory iterator holds a descriptor of its own while it counts, so the number is one too
// high each time. Only the comparison of two results means something.
size_t OpenDescriptors()
{
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}


// Frames 0..count-1 at `rate`, an I-frame first.
std::vector<uint8_t> Stream(uint8_t rate, uint32_t count, uint32_t firstNumber = 0)
{
    // Frame n is 200 + n bytes long and only the first one carries the rate. Different first
    // numbers let a test tell which of two files a frame came from.
    CQvavWriter writer;
    for (uint32_t n = 0; n < count; ++n)
        writer.AddFrame(FrameSpec(n == 0 ? QvavHeader::kIFrame : QvavHeader::kPFrame, 200 + n, firstNumber + n,
                             n == 0 ? rate : 0));
    return writer.Bytes();
}

// Waits (bounded) for a receiver to hold at least `n` frames.
template <class Pred>
bool WaitFor(Pred done)
{
    // The condition is called with no lock held, so it has to lock what it reads. It is asked once
    // more after the last sleep.
    for (int i = 0; i < 3000 && !done(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
}

// Keeps the numbers alone, since a frame may not be used after the call has returned.
class ThreadSafeRecorder : public IDataReceiver {
public:
    int OnReceiveFrame(const CAVFrame* frame) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        numbers.push_back(getU32(frame->Data + 8));
        return 0;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return numbers.size();
    }
    std::mutex mutex;
    std::vector<uint32_t> numbers;
};

class FileStreamSourceTest : public ::testing::Test {
protected:
    // Sources local to the test body are destroyed by now, so this relies on their destructors
    // having left the registry.
    void TearDown() override { DEVICE_ClearSrouce(); }
    std::vector<std::string> Lines() { return lines_.Take(); }

    TempFolder folder_;
    DebugLines lines_;
};

TEST_F(FileStreamSourceTest, FailedLoginsLeaveNothingOpenOrRegistered)
{
    const std::string fifo = folder_.File("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string notQvav = folder_.Write("text.qvav", std::vector<uint8_t>(500, 'x'));
    struct Case {
        const char* name;
        std::string path;
        bool memory;
        std::string line;
    };
    // Opening a FIFO to read normally blocks until a writer comes, and /dev/zero has no end to
    // read up to, so both must be refused before any loading. The line ends in 0 for a path that
    // cannot be used as a file and in 2 for a file without playable frames.
    const Case cases[] = {
        {"missing", folder_.File("missing.qvav"), false, "Start File Engine Faild! 0\n"},
        {"a directory", folder_.Path(), false, "Start File Engine Faild! 0\n"},
        {"a FIFO", fifo, true, "Start File Engine Faild! 0\n"},
        {"a device", "/dev/zero", true, "Start File Engine Faild! 0\n"},
        {"not QVAV, file mode", notQvav, false, "Start File Engine Faild! 2\n"},
        {"not QVAV, memory mode", notQvav, true, "Start File Engine Faild! 2\n"},
    };
    const size_t before = OpenDescriptors();
    for (const auto& c : cases) {
        Lines();
        LoginFileInfor record;
        record.FilePath = c.path;
        record.LoadingType = c.memory;
        CFileStreamSource source;
        EXPECT_EQ(DEVICE_RegisterDeviceSource(&record, &source), 0) << c.name;
        const auto lines = Lines();
        ASSERT_FALSE(lines.empty()) << c.name;
        EXPECT_EQ(lines.back(), c.line) << c.name;
        EXPECT_EQ(source.FileHandle(), -1) << c.name;
        // Counted while the source still exists, so a descriptor that only its destructor closes
        // would show up here.
        EXPECT_EQ(OpenDescriptors(), before) << c.name << ": no descriptor left open";
        EXPECT_TRUE(GetSourceRegistry().Sources().empty()) << c.name;
        EXPECT_EQ(DEVICE_UnRegisterDeviceSource(&source), 0) << c.name;
    }
    CFileStreamSource source;
    LoginDeviceInfor device;
    EXPECT_EQ(source.Login(nullptr), 0) << "no record";
    EXPECT_EQ(source.Login(&device), 0) << "a device record";
}

TEST_F(FileStreamSourceTest, ASecondLoginChangesNothing)
{
    LoginFileInfor record;
    record.FilePath = folder_.Write("a.qvav", Stream(50, 5));
    CFileStreamSource source;
    ThreadSafeRecorder receiver;
    DEVICE_AddStreamReceive(&source, &receiver, 0);
    ASSERT_EQ(DEVICE_RegisterDeviceSource(&record, &source), 1);
    const int fd = source.FileHandle();
    EXPECT_GE(fd, 0);
    Lines();
    // The second login is refused and the first stays in force: the same descriptor, one registry
    // entry and one timer, with frames still arriving.
    EXPECT_EQ(DEVICE_RegisterDeviceSource(&record, &source), 0);
    EXPECT_EQ(Lines(), std::vector<std::string>{"Start File Engine Faild! the source is already logged in\n"});
    EXPECT_EQ(GetSourceRegistry().Sources().size(), 1u);
    EXPECT_EQ(source.FileHandle(), fd);
    EXPECT_EQ(OSTimerDefaultService().TimerCount(), 1u) << "one engine pumping";
    EXPECT_TRUE(WaitFor([&] { return receiver.Count() >= 3; }));
    EXPECT_EQ(DEVICE_ClearSrouce(), 1);
    EXPECT_EQ(source.FileHandle(), -1) << "logged out";
    EXPECT_FALSE(OSTimerDefaultService().ThreadRunning());
}

// The engine reads the path Login opened, not its first 255 characters.
TEST_F(FileStreamSourceTest, APathOverTwoHundredFiftyFiveCharactersIsKeptWhole)
{
    // Common Linux file systems limit a single name to 255 bytes, so a path of 300 characters
    // needs a directory in it.
    const std::string dir = folder_.File(std::string(120, 'd'));
    std::filesystem::create_directory(dir);
    std::string longPath = dir + "/";
    longPath += std::string(300 - longPath.size(), 'f');
    ASSERT_EQ(longPath.size(), 300u);
    // The first 255 characters name a playable file as well, with frames 900 to 903. A path cut at
    // that length would therefore log in without an error and be noticed only by the numbers
    // received.
    const std::string cut = longPath.substr(0, 255);
    const auto good = Stream(50, 4, 100);
    const auto other = Stream(50, 4, 900);
    std::ofstream(longPath, std::ios::binary).write(reinterpret_cast<const char*>(good.data()), std::streamsize(good.size()));
    std::ofstream(cut, std::ios::binary).write(reinterpret_cast<const char*>(other.data()), std::streamsize(other.size()));

    for (bool memory : {false, true}) {
        LoginFileInfor record;
        record.FilePath = longPath;
        record.LoadingType = memory;
        CFileStreamSource source;
        ThreadSafeRecorder receiver;
        DEVICE_AddStreamReceive(&source, &receiver, 0);
        ASSERT_EQ(DEVICE_RegisterDeviceSource(&record, &source), 1);
        // Six frames from a file of four show that playback went past the end and started over
        // from the same file.
        ASSERT_TRUE(WaitFor([&] { return receiver.Count() >= 6; }));
        // The receiver is declared after the source and so destroyed before it; the engine has to
        // be stopped first, or a tick could call a receiver that is gone.
        DEVICE_UnRegisterDeviceSource(&source);
        std::lock_guard<std::mutex> lock(receiver.mutex);
        for (uint32_t n : receiver.numbers)
            EXPECT_TRUE(n >= 100 && n < 104) << n << (memory ? " memory" : " file");
    }
}

// A receiver holding a frame while its source is destroyed without unregistering: the
// destructor leaves the registry, waits for the tick and frees nothing under it.
TEST_F(FileStreamSourceTest, DestroyingARunningSourceMidFrameIsSafe)
{
    struct Holding : IDataReceiver {
        int OnReceiveFrame(const CAVFrame* frame) override
        {
            std::unique_lock<std::mutex> lock(mutex);
            ++frames;
            inside = true;
            changed.notify_all();
            // Waiting gives up the mutex for at most 30 ms, which lets the test thread see
            // `inside` and begin the deletion while this call is still running.
            changed.wait_for(lock, std::chrono::milliseconds(30));
            inside = false;
            // Volatile makes the read really happen, at a time when the source is normally already
            // being deleted.
            volatile uint8_t first = frame->Data[0]; // still readable
            (void)first;
            return 0;
        }
        std::mutex mutex;
        std::condition_variable changed;
        bool inside = false;
        int frames = 0;
    } receiver;
    for (bool memory : {false, true}) {
        LoginFileInfor record;
        record.FilePath = folder_.Write("m.qvav", Stream(100, 3));
        record.LoadingType = memory;
        auto* source = new CFileStreamSource;
        // Key 1 keeps the receiver out of the plain group, which has key 0.
        DEVICE_AddStreamReceive(source, &receiver, 1);
        ASSERT_EQ(DEVICE_RegisterDeviceSource(&record, source), 1);
        {
            std::unique_lock<std::mutex> lock(receiver.mutex);
            ASSERT_TRUE(receiver.changed.wait_for(lock, std::chrono::seconds(3), [&] { return receiver.inside; }));
        }
        delete source; // mid-frame
        int frames;
        {
            std::lock_guard<std::mutex> lock(receiver.mutex);
            // The destructor has returned, so the call it met must have ended too.
            EXPECT_FALSE(receiver.inside);
            frames = receiver.frames;
        }
        // At 100 frames a second, three more would be due in this time.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        std::lock_guard<std::mutex> lock(receiver.mutex);
        EXPECT_EQ(receiver.frames, frames) << "nothing after the source is gone";
        EXPECT_TRUE(GetSourceRegistry().Sources().empty());
    }
}

} // namespace
