/*
 * Builds the world each manager test runs in and checks on the way out that nothing was left
 * behind. SetUp makes the folder, then the store in it, then the manager on that store, and
 * publishes the manager; TearDown goes the opposite way. The helpers put sources and simulators
 * into the store and return the ids or records a test hands to the manager.
 */
#include "app/manager/tests/ManagerTestSupport.h"

#include <chrono>
#include <cstdlib>
#include <thread>
#include <unistd.h>

#include "app/config/AVSourceInfo.h"
#include "app/config/CSimulatorDeviceObj.h"
#include "app/config/ConfigText.h"
#include "device/CDevice.h"
#include "device/media/CChannel.h"

namespace {

// Widens char by char, so only ASCII text comes out right; the non-ASCII password below is
// therefore a UTF-16 literal.
XmlString U16(const std::string& text)
{
    return XmlString(text.begin(), text.end());
}

} // namespace

void ManagerTest::SetUp()
{
    // mkdtemp writes the chosen name over the X's in place, so it needs a writable string, and
    // m_dir is taken from it afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "tw-manager-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    m_dir = pattern;
    m_store = std::make_unique<CConfigStore>(m_dir, nullptr, m_dir / "key");
    // Ports differ per test process, so parallel test runs do not meet on one address.
    m_port = 20000 + int(getpid() % 20000);
    CSimulatorManager::Services services{*m_store, m_provider, m_devices, m_sink, m_notifier, m_timers, m_dir};
    m_manager = std::make_unique<CSimulatorManager>(services);
    PublishSimulatorManager(m_manager.get());
}

void ManagerTest::TearDown()
{
    // A test may have destroyed the manager itself; the provider checks are then skipped.
    if (m_manager) {
        m_manager->Shutdown();
        EXPECT_TRUE(m_provider.Ledger().empty());
        EXPECT_EQ(m_provider.LiveSources(), 0);
        EXPECT_EQ(m_provider.Errors(), std::vector<std::string>{});
        m_manager.reset();
    }
    // Destroying the manager must also withdraw the published pointer, or a later callback would
    // reach a freed object.
    EXPECT_EQ(PublishedSimulatorManager(), nullptr);
    m_store.reset();
    std::filesystem::remove_all(m_dir);
}

int ManagerTest::FileSource(const std::string& path)
{
    return m_store->AddFileSource(U16(path), U16(path), true);
}

int ManagerTest::DeviceSource(const std::string& ip, int port, int channel)
{
    AVSourceInfo info;
    info.type = 1;
    info.Name = U16(ip);
    info.DeviceIP = U16(ip);
    info.DevicePort = port;
    info.UserName = u"admin";
    info.Password = u"密码";
    info.ChannelID = channel;
    return m_store->AddDeviceSource(info);
}

std::string ManagerTest::Ip(int index) const
{
    return "127.117." + std::to_string(index / 200) + "." + std::to_string(1 + index % 200);
}

SimulatorInfo ManagerTest::Simulator(int index, const Channels& channels)
{
    CSimulatorDeviceObj record;
    record.Name = u"device";
    record.DeviceIP = U16(Ip(index));
    record.DevicePort = m_port;
    for (const auto& [id, source, filter] : channels) {
        ChannelInfo c;
        c.id = id;
        c.avsourceID = source;
        c.filter = filter;
        record.channels[id] = c;
    }
    // The id comes from the store, so it must be set before the record is cut down to its
    // SimulatorInfo part.
    record.id = m_store->AddSimulator(record);
    return static_cast<const SimulatorInfo&>(record);
}

std::map<int, SimulatorInfo> ManagerTest::Map(const std::vector<SimulatorInfo>& simulators)
{
    std::map<int, SimulatorInfo> map;
    for (const SimulatorInfo& s : simulators)
        map[s.id] = s;
    return map;
}

bool ManagerTest::WaitIdle()
{
    // At most 1000 naps of 10 ms, about ten seconds; the state is read again afterwards to tell
    // success from a timeout.
    for (int i = 0; i < 1000 && m_manager->IsStarting(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !m_manager->IsStarting();
}

void ManagerTest::Start(const std::vector<SimulatorInfo>& simulators)
{
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(m_manager->StartSimulators(Map(simulators)), 1);
    ASSERT_TRUE(WaitIdle());
}

IDataReceiver* ManagerTest::Receiver(int simulatorID, size_t position)
{
    // The position is an index into the device's channels, not a channel id; null means not
    // running or out of range.
    CDevice* device = m_manager->GetRunningDevice(simulatorID);
    if (!device || position >= device->Channels.size())
        return nullptr;
    return device->Channels[position];
}
