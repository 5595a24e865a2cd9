// The manager on the program's provider: a recorded file registered, streamed into the
// channels of a running device, detached before the device goes.
#include "app/manager/tests/ManagerTestSupport.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "app/manager/CDeviceFactory.h"
#include "app/manager/CLumoraSourceProvider.h"
#include "provider/Lumora.h"
#include "sdk/sifton/writer/CQvavGenerator.h"
#include "sdk/sifton/writer/CQvavWriter.h"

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

std::string WriteClip(const std::filesystem::path& dir)
{
    QvavStreamOptions options;
    options.seconds = 2;
    CQvavGenerator generator(options);
    CQvavWriter file;
    std::vector<uint8_t> frame;
    while (generator.Next(frame)) {
        file.AddRaw(frame);
        frame.clear();
    }
    std::string path = (dir / "clip.qvav").string();
    std::string error;
    EXPECT_TRUE(file.WriteFile(path, &error)) << error;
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
    ASSERT_TRUE(provider.RegisterDeviceSource(*source));
    CountingReceiver receiver;
    provider.AddStreamReceive(source->source.get(), &receiver, 1);
    EXPECT_TRUE(WaitFrames(receiver, 5));
    provider.RemoveStreamReceive(source->source.get(), &receiver, 1);
    int seen = receiver.frames.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(receiver.frames.load(), seen);
    provider.ClearSource();
    source.reset();
    std::unique_ptr<RegisteredSource> missing = provider.BuildFileSource((dir / "none.qvav").string(), false);
    EXPECT_FALSE(provider.RegisterDeviceSource(*missing));
    std::filesystem::remove_all(dir);
}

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

    CLumoraSourceProvider m_lumora;
    CDeviceFactory m_factory;
};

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

} // namespace
