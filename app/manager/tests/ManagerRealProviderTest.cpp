// The manager on the program's provider: a recorded file registered, streamed into the
// channels of a running device, detached before the device goes.
#include "app/manager/tests/ManagerTestSupport.h"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>

#include "MediaTestFrames.h"
#include "app/manager/CDeviceFactory.h"
#include "app/manager/CLumoraSourceProvider.h"
#include "device/CDevice.h"
#include "provider/Lumora.h"
#include "testkit/DeviceViewer.h"
#include "tools/ByteOrder.h"
#include "tools/OSTimer.h"
#include "sdk/sifton/writer/CQvavGenerator.h"

namespace {

class CountingReceiver : public IDataReceiver {
public:
    int OnReceiveFrame(const CAVFrame*) override
    {
        ++frames;
        return 0;
    }
    std::atomic<int> frames{0};
};

// A generated recording of `seconds` at 25 frames a second.
std::string WriteClip(const std::filesystem::path& dir, int seconds = 2)
{
    QvavStreamOptions options;
    options.seconds = seconds;
    std::string path = (dir / "clip.qvav").string();
    std::string error;
    EXPECT_TRUE(WriteGeneratedFile(options, path, &error)) << error;
    return path;
}

bool WaitFrames(const CountingReceiver& receiver, int count)
{
    for (int i = 0; i < 500 && receiver.frames.load() < count; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return receiver.frames.load() >= count;
}

TEST(LumoraSourceProvider, AFileSourceRegistersFeedsAReceiverAndClears)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "tw-lumora-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    std::filesystem::path dir = pattern;
    CLumoraSourceProvider provider;
    std::unique_ptr<RegisteredSource> source = provider.BuildFileSource(WriteClip(dir), true);
    // The library's file engine pumps on the program's timer service, where the alarm
    // timer and the devices' ticks run: one service thread for the process.
    COSTimerService& timers = OSTimerDefaultService();
    const size_t before = timers.TimerCount();
    ASSERT_TRUE(provider.RegisterDeviceSource(*source));
    EXPECT_EQ(timers.TimerCount(), before + 1);
    EXPECT_TRUE(timers.ThreadRunning());
    CountingReceiver receiver;
    provider.AddStreamReceive(source->source.get(), &receiver, 1);
    EXPECT_TRUE(WaitFrames(receiver, 5));
    provider.RemoveStreamReceive(source->source.get(), &receiver, 1);
    int seen = receiver.frames.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(receiver.frames.load(), seen);
    provider.ClearSource();
    EXPECT_EQ(timers.TimerCount(), before);
    source.reset();
    std::unique_ptr<RegisteredSource> missing = provider.BuildFileSource((dir / "none.qvav").string(), false);
    EXPECT_FALSE(provider.RegisterDeviceSource(*missing));
    std::filesystem::remove_all(dir);
}

// The program's provider, counting what is attached through it.
class LedgerProvider : public CLumoraSourceProvider {
public:
    using Key = std::tuple<CStreamSource*, IDataReceiver*, int>;

    void AddStreamReceive(CStreamSource* source, IDataReceiver* receiver, int reTimeKey) override
    {
        CLumoraSourceProvider::AddStreamReceive(source, receiver, reTimeKey);
        std::lock_guard<std::mutex> lock(m_lock);
        ++m_attached[Key{source, receiver, reTimeKey}];
    }
    void RemoveStreamReceive(CStreamSource* source, IDataReceiver* receiver, int reTimeKey) override
    {
        CLumoraSourceProvider::RemoveStreamReceive(source, receiver, reTimeKey);
        std::lock_guard<std::mutex> lock(m_lock);
        if (--m_attached[Key{source, receiver, reTimeKey}] == 0)
            m_attached.erase(Key{source, receiver, reTimeKey});
    }
    // Attachments not detached yet (a negative count: detached more often than attached).
    std::map<Key, int> Attached() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_attached;
    }

private:
    mutable std::mutex m_lock;
    std::map<Key, int> m_attached;
};

// The fixture's manager on the fake provider gives way to one on the program's provider.
class RealProviderTest : public ManagerTest {
protected:
    void SetUp() override
    {
        ManagerTest::SetUp();
        m_manager->Shutdown();
        m_manager.reset();
        CSimulatorManager::Services services{*m_store, m_lumora, m_factory, m_sink, m_notifier, m_timers, m_dir};
        m_manager = std::make_unique<CSimulatorManager>(services);
        PublishSimulatorManager(m_manager.get());
    }
    void TearDown() override
    {
        EXPECT_TRUE(m_lumora.Attached().empty());
        ManagerTest::TearDown();
    }

    LedgerProvider m_lumora;
    CDeviceFactory m_factory;
};

// Reads media until `frames` whole frames came, or until the stream ends when `frames` is 0.
std::vector<Frame> ReadFrames(DeviceClient& client, size_t frames)
{
    FrameAssembler assembler;
    while (frames == 0 || assembler.frames.size() < frames) {
        Bytes m = client.ReadMessage();
        if (m.empty())
            break;
        if (m[0] == 0xBC && !assembler.Add(m.data() + 32, m.size() - 32))
            ADD_FAILURE() << "a media chunk that fits no frame";
    }
    return std::move(assembler.frames);
}

uint32_t Position(const Frame& f)
{
    return f.size() >= 28 ? getU32(f.data() + 24) : UINT32_MAX;
}

TEST_F(RealProviderTest, ARecordedFileFeedsTheChannelsUntilTheStopAndNoFrameOutlivesThem)
{
    int clip = FileSource(WriteClip(m_dir));
    SimulatorInfo sim = Simulator(0, {{0, clip, 0}, {1, clip, 1}, {2, clip, 2}});
    for (int round = 0; round < 3; ++round) {
        Start({sim});
        auto statuses = m_manager->ChannelStatuses();
        ASSERT_EQ(statuses.size(), 3u);
        for (const auto& [key, status] : statuses)
            EXPECT_EQ(status.message, kChannelStarted);
        // Frames flow into the channels meanwhile; after the stop a frame for a freed
        // channel would be a use after free.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        m_manager->StopSimulators(Map({sim}));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    m_manager->Shutdown();
}

TEST_F(RealProviderTest, AViewerSeesTheRecordedFileInOrderUntilTheStopEndsItsStream)
{
    constexpr uint32_t kFrames = 25; // one second: the viewer also sees the loop to the start
    SimulatorInfo sim = Simulator(0, {{0, FileSource(WriteClip(m_dir, 1)), 1}, {1, 77, 0}});
    Start({sim});
    ASSERT_TRUE(m_sink.WaitFor(sim.id, 3));
    ASSERT_EQ(m_lumora.Attached().size(), 1u);
    DeviceViewer v;
    ASSERT_TRUE(v.Open(Ip(0), m_port, 0));

    std::vector<Frame> before = ReadFrames(v.sub, kFrames + 10);
    ASSERT_EQ(before.size(), kFrames + 10);
    m_manager->StopSimulators(Map({sim}));
    std::vector<Frame> after = ReadFrames(v.sub, 0);
    EXPECT_TRUE(v.sub.WaitEof()) << "the stop ends the stream";
    EXPECT_TRUE(v.main.WaitEof());

    // In file order throughout, across the loop and up to the stop; each frame re-stamped
    // with a valid header.
    std::vector<Frame> seen = before;
    seen.insert(seen.end(), after.begin(), after.end());
    for (size_t i = 0; i < seen.size(); ++i) {
        ASSERT_LT(Position(seen[i]), kFrames) << "frame " << i;
        EXPECT_EQ(seen[i][23], HeaderChecksum(seen[i].data())) << "frame " << i;
        if (i > 0) {
            EXPECT_EQ(Position(seen[i]), (Position(seen[i - 1]) + 1) % kFrames) << "frame " << i;
        }
    }
    EXPECT_TRUE(m_lumora.Attached().empty());
    EXPECT_TRUE(m_manager->RunningSimulators().empty());
    EXPECT_TRUE(m_manager->ChannelStatuses().empty());
    EXPECT_EQ(m_sink.Posts().back(), (CRecordingStateSink::Post{sim.id, 0}));
    m_manager->Shutdown();
}

} // namespace
