/*
 * Exercises the manager from a start request to its shutdown, judging it by what reaches the
 * fakes: state posts, the attachment ledger, logins and messages. Most tests store sources and
 * simulators, call Start, which returns once the worker is idle, and then compare exact lists. In
 * the posts, 3 stands for a started device, 4 for a failed one and 0 for a stopped one. The
 * disconnect tests add a source that is lost while devices run, are stopped, or start and stop on
 * another thread.
 */
#include "app/manager/tests/ManagerTestSupport.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <thread>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "DeviceTestSupport.h"
#include "app/config/CDeviceSourceObj.h"
#include "app/config/ConfigText.h"
#include "device/CDevice.h"
#include "tools/ByteOrder.h"

namespace {

using Attachment = CFakeSourceProvider::Attachment;
using Post = CRecordingStateSink::Post;

// A TCP connect to the address answers whether a device listens there.
bool Listens(const std::string& ip, int port)
{
    return DeviceClient().Connect(ip, port);
}

// Drops the simulator id, so the result is clear only while one simulator has statuses; the map's
// key order puts its channels in ascending order.
std::vector<std::pair<int, int>> States(const std::map<CSimulatorManager::ChannelKey, ChannelStatus>& statuses)
{
    std::vector<std::pair<int, int>> out;
    for (const auto& [key, status] : statuses)
        out.emplace_back(key.second, status.state);
    return out;
}

TEST_F(ManagerTest, ChannelsAttachAtTheirPositionsWithTheirKeysAndDetachExactlyOnStop)
{
    int a = FileSource("/video/a.qvav");
    int b = FileSource("/video/b.qvav");
    // Channel 1's source is not in the store; channel 3 has a filter of 2, attached with key 0.
    SimulatorInfo sim = Simulator(0, {{0, a, 0}, {1, 99, 0}, {2, b, 1}, {3, a, 2}});
    Start({sim});

    // One post for the whole device: a channel without a source does not turn the start into a
    // failure.
    EXPECT_EQ(m_sink.Posts(), (std::vector<Post>{{sim.id, 3}}));
    auto built = m_provider.BuiltSources();
    // Three channels get a source but only two are built, as channels 0 and 3 share the first.
    ASSERT_EQ(built.size(), 2u);
    CStreamSource* sourceA = built[0].source;
    CStreamSource* sourceB = built[1].source;
    EXPECT_EQ(built[0].filePath, "/video/a.qvav");
    EXPECT_TRUE(built[0].loadIntoMemory);
    // Channel 1 is not attached yet keeps its place among the device's channels, so channel 2 is
    // still at position 2.
    EXPECT_EQ(m_provider.Ledger(), (std::vector<Attachment>{{sourceA, Receiver(sim.id, 0), 0},
                                                           {sourceB, Receiver(sim.id, 2), 1},
                                                           {sourceA, Receiver(sim.id, 3), 0}}));
    auto statuses = m_manager->ChannelStatuses();
    EXPECT_EQ(States(statuses), (std::vector<std::pair<int, int>>{{0, 1}, {1, 0}, {2, 1}, {3, 1}}));
    EXPECT_EQ(statuses[std::make_pair(sim.id, 0)].message, kChannelStarted);
    EXPECT_EQ(statuses[std::make_pair(sim.id, 1)].message, kChannelNoSource);
    EXPECT_TRUE(m_manager->IsSimulatorRunning(sim.id));
    EXPECT_TRUE(Listens(Ip(0), m_port));

    // The page's record was edited since the start: the stop still undoes the start.
    SimulatorInfo edited = sim;
    // Undoing the start from this record would leave channel 0 attached and detach channel 2 with
    // key 0 instead of 1; the empty ledger and error list show that the stop uses what the start
    // attached.
    edited.channels.erase(0);
    edited.channels[2].filter = 0;
    m_manager->StopSimulators(Map({edited}));
    EXPECT_TRUE(m_provider.Ledger().empty());
    EXPECT_TRUE(m_provider.Errors().empty());
    EXPECT_TRUE(m_manager->ChannelStatuses().empty());
    EXPECT_FALSE(m_manager->IsSimulatorRunning(sim.id));
    EXPECT_EQ(m_sink.Posts(), (std::vector<Post>{{sim.id, 3}, {sim.id, 0}}));
    // Sources stay registered for the next start.
    EXPECT_EQ(m_provider.Registered().size(), 2u);
}

TEST_F(ManagerTest, OneDevicesChannelStatusesAreItsOwnAndNotItsNeighbours)
{
    int a = FileSource("/video/a.qvav");
    // Adjacent ids; the middle device's channel 1 has no source.
    SimulatorInfo first = Simulator(0, {{0, a, 0}, {1, a, 0}});
    SimulatorInfo middle = Simulator(1, {{0, a, 0}, {1, 99, 0}, {2, a, 1}});
    SimulatorInfo last = Simulator(2, {{0, a, 0}});
    Start({first, middle, last});

    auto states = [this](int id) {
        std::vector<std::pair<int, int>> out;
        for (const auto& [channel, status] : m_manager->ChannelStatusesOf(id))
            out.emplace_back(channel, status.state);
        return out;
    };
    EXPECT_EQ(states(first.id), (std::vector<std::pair<int, int>>{{0, 1}, {1, 1}}));
    EXPECT_EQ(states(middle.id), (std::vector<std::pair<int, int>>{{0, 1}, {1, 0}, {2, 1}}));
    EXPECT_EQ(states(last.id), (std::vector<std::pair<int, int>>{{0, 1}}));
    // An id that was not started gives an empty result, not a neighbour's entries.
    EXPECT_TRUE(states(last.id + 1).empty());
    EXPECT_EQ(m_manager->ChannelStatusesOf(middle.id)[1].message, kChannelNoSource);
}

TEST_F(ManagerTest, ASourceSharedByTwoDevicesIsBuiltAndLoggedInOnce)
{
    int d = DeviceSource("127.0.0.9", 37777, 1);
    SimulatorInfo one = Simulator(0, {{0, d, 0}});
    SimulatorInfo two = Simulator(1, {{0, d, 1}, {1, d, 0}});
    Start({one, two});
    auto built = m_provider.BuiltSources();
    ASSERT_EQ(built.size(), 1u);
    // Three channels on two devices share one login, and each still gets its own attachment below.
    EXPECT_EQ(m_provider.RegisterCalls(), 1);
    EXPECT_TRUE(built[0].device);
    EXPECT_EQ(built[0].deviceIp, "127.0.0.9");
    EXPECT_EQ(built[0].devicePort, 37777);
    EXPECT_EQ(built[0].userName, "admin");
    EXPECT_EQ(built[0].password, "密码"); // UTF-8
    EXPECT_EQ(built[0].channelID, 1);
    EXPECT_EQ(m_provider.Ledger().size(), 3u);
}

TEST_F(ManagerTest, AFailedLoginLeavesItsChannelsUnattachedAndTheDeviceStarted)
{
    int d = DeviceSource("127.0.0.9", 37777);
    int f = FileSource("/video/a.qvav");
    // Has to be set before the start, as the login happens while the start is worked on.
    m_provider.RefuseLogin("127.0.0.9");
    SimulatorInfo sim = Simulator(0, {{0, d, 0}, {1, f, 0}});
    Start({sim});
    EXPECT_EQ(m_sink.Posts(), (std::vector<Post>{{sim.id, 3}}));
    auto statuses = m_manager->ChannelStatuses();
    EXPECT_EQ(States(statuses), (std::vector<std::pair<int, int>>{{0, 0}, {1, 1}}));
    EXPECT_EQ(statuses[std::make_pair(sim.id, 0)].message, kChannelNoSource);
    EXPECT_EQ(m_provider.LiveSources(), 1); // the refused source was freed at once
}

TEST_F(ManagerTest, ABusyPortFailsThatDeviceWithoutAMessage)
{
    SimulatorInfo busy = Simulator(0, {});
    SimulatorInfo free = Simulator(1, {});
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(m_port));
    // Only the first device's address is taken. The second uses the same port on another address
    // and is not disturbed.
    inet_pton(AF_INET, Ip(0).c_str(), &addr.sin_addr);
    // An earlier test's connection may linger there in TIME_WAIT; a listener still blocks.
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(fd, 1), 0);
    // Start returns after the work has ended, so the listener is in place for the whole attempt
    // and can be closed right after.
    Start({busy, free});
    close(fd);
    EXPECT_EQ(m_sink.Count(busy.id, 4), 1);
    EXPECT_EQ(m_sink.Count(free.id, 3), 1);
    EXPECT_TRUE(m_notifier.Messages().empty());
    EXPECT_FALSE(m_manager->IsSimulatorRunning(busy.id));
    EXPECT_TRUE(m_manager->IsSimulatorRunning(free.id));
}

TEST_F(ManagerTest, AFailedInitNamesTheCreationCountAndTheOthersStillStart)
{
    // The numbers in the texts count all creations so far, including devices stopped since. Ten
    // devices come first, so the first failure is the 11th; two more start after it, which makes
    // the second failure the 14th and the total 16.
    struct Case {
        int error;
        std::u16string text;
    } cases[] = {
        {ENOMEM, u"达系统上限，无法创建设备。尝试创建第（11）个时失败，请减少设备数量。"},
        {EPERM, u"无法创建设备。尝试创建第（14）个时失败，请减少设备数量。"},
    };
    std::vector<SimulatorInfo> ten;
    for (int i = 0; i < 10; ++i)
        ten.push_back(Simulator(i, {}));
    Start(ten);
    m_manager->StopSimulators(Map(ten));
    SimulatorInfo failing = Simulator(10, {});
    SimulatorInfo others[] = {Simulator(11, {}), Simulator(12, {})};
    int f = FileSource("/video/a.qvav");
    // The stored record has no channel; this one exists only in the record passed to the start,
    // and it accounts for the single attachment checked below.
    others[1].channels[0] = ChannelInfo{0, f, 0, u"c"};
    // A message box runs other handlers meanwhile: no manager lock may be held.
    m_notifier.SetHook([this] { EXPECT_TRUE(m_manager->ChannelStatuses().empty()); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        m_sink.Clear();
        // The next device created takes the error, and that is the failing one; the two after it
        // find the script empty and succeed.
        m_devices.ScriptInit(c.error);
        Start({failing, others[0], others[1]});
        EXPECT_EQ(m_notifier.Messages().back(), c.text);
        EXPECT_EQ(m_sink.Posts(), (std::vector<Post>{{failing.id, 4}, {others[0].id, 3}, {others[1].id, 3}}));
        EXPECT_TRUE(m_manager->IsSimulatorRunning(others[0].id));
        EXPECT_TRUE(Listens(Ip(12), m_port));
        EXPECT_EQ(m_provider.Ledger().size(), 1u);
        m_manager->StopSimulators(Map({others[0], others[1]}));
    }
    EXPECT_EQ(m_manager->DevicesCreated(), 16);
}

TEST_F(ManagerTest, RequestsAreRefusedWhileOneIsWorkedOnOrEmpty)
{
    int f = FileSource("/video/a.qvav");
    SimulatorInfo sim = Simulator(0, {{0, f, 0}});
    EXPECT_EQ(m_manager->StartSimulators({}), -1);
    // Keeps the worker inside the login, so the request is sure to be still in progress at the
    // next two checks. The simulator needs a channel with a source for this, or there would be no
    // login to hold.
    m_provider.HoldRegistrations(true);
    ASSERT_EQ(m_manager->StartSimulators(Map({sim})), 1);
    EXPECT_TRUE(m_manager->IsStarting());
    EXPECT_EQ(m_manager->StartSimulators(Map({Simulator(1, {})})), -1);
    m_provider.HoldRegistrations(false);
    ASSERT_TRUE(WaitIdle());
    // Already running: skipped without a post, and nothing left to work on.
    m_sink.Clear();
    // The request is accepted although there is nothing to do, unlike the empty one above, which
    // is refused.
    EXPECT_EQ(m_manager->StartSimulators(Map({sim})), 1);
    EXPECT_FALSE(m_manager->IsStarting());
    EXPECT_TRUE(m_sink.Posts().empty());
    EXPECT_EQ(m_devices.Created(), 1);
}

TEST_F(ManagerTest, ThePageReadsCopiesOfTheRunningRecords)
{
    SimulatorInfo sim = Simulator(0, {});
    Start({sim});
    auto running = m_manager->RunningSimulators();
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running.begin()->second.DeviceIP, sim.DeviceIP);
    std::map<int, SimulatorInfo> listed;
    listed[42] = sim; // not cleared by the listing
    GetSimulatorInfoList(*m_store, listed);
    // The entry put in beforehand plus the one stored simulator.
    EXPECT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[sim.id].DeviceIP, sim.DeviceIP);
}

TEST_F(ManagerTest, ShutdownUnregistersFirstClearsThenStopsAndFrees)
{
    int f = FileSource("/video/a.qvav");
    SimulatorInfo sim = Simulator(0, {{0, f, 0}});
    Start({sim});
    m_manager->Shutdown();
    EXPECT_EQ(m_provider.Callback(), nullptr);
    // With the callback gone first, no disconnect report can come in during the rest of the
    // shutdown. The single detach belongs to the one attached channel, and no source is
    // unregistered singly, as the clear covers them.
    EXPECT_EQ(m_provider.Calls(), (std::vector<std::string>{"unregister callback", "clear", "detach"}));
    EXPECT_EQ(m_provider.ClearCalls(), 1);
    EXPECT_EQ(m_sink.Posts().back(), (Post{sim.id, 0}));
    EXPECT_EQ(m_provider.LiveSources(), 0);
    m_manager->Shutdown(); // once only
    EXPECT_EQ(m_provider.ClearCalls(), 1);
}

TEST_F(ManagerTest, TheAlarmTimerRunsOnTheServiceAndDiesWithTheManager)
{
    EXPECT_EQ(m_timers.TimerCount(), 1u);
    m_timers.Step(1000);
    m_timers.Step(2000);
    // Each of the two steps gave the schedule one tick.
    EXPECT_EQ(m_manager->Schedule().Seconds(), 2u);
    m_manager->Shutdown();
    // The manager is destroyed here to check the timer count, so TearDown finds none and skips its
    // provider checks.
    m_manager.reset();
    EXPECT_EQ(m_timers.TimerCount(), 0u);
}

TEST_F(ManagerTest, AlarmEditsReachTheSchedule)
{
    std::list<AutoAlarmEntry> entries = {{1, 0, 5, 0, 2}, {1, 3, 5, 0, 2}, {1, 3, 5, 0, 3}, {2, 0, 5, 0, 2}};
    m_manager->AddAlarmTasks(entries);
    // The call takes the entries out of the caller's list.
    EXPECT_TRUE(entries.empty());
    // The span given is 0 while the task has 5, so a task is matched by simulator, channel and
    // type alone. The next call takes both types of channel 3, which leaves one of the four.
    m_manager->RemoveAlarmTasks({{2, 0, 0, 0, 2}});
    m_manager->RemoveChannelAlarmTasks({1, 3});
    ASSERT_EQ(m_manager->Schedule().Tasks().size(), 1u);
    // A reload replaces everything by the store's alarms.
    m_store->SetAlarm(AutoAlarmEntry{4, 1, 7, 0, 6}, true);
    m_manager->ReloadAlarmTasks();
    auto tasks = m_manager->Schedule().Tasks();
    ASSERT_EQ(tasks.size(), 1u);
    // The store's only alarm has replaced the task left over from above.
    EXPECT_EQ(std::make_tuple(tasks[0].simulatorID, tasks[0].channelID, tasks[0].span, tasks[0].alarmType),
              std::make_tuple(4, 1, 7, 6));
}

// An alarm report of the on/off kind (operation 2): type at byte 12, the channel mask.
Bytes AlarmReport(uint8_t type, uint32_t mask)
{
    Bytes body(4);
    putU32(body.data(), mask);
    Bytes m = RawMessage(0x69, body);
    m[8] = 2;
    m[12] = type;
    return m;
}

TEST_F(ManagerTest, ASubscribedClientSeesAScheduledAlarmGoOnThenOff)
{
    constexpr uint8_t kMotion = 2;
    int clip = FileSource("/video/a.qvav");
    SimulatorInfo sim = Simulator(0, {{0, clip, 0}, {1, clip, 0}, {2, clip, 0}});
    Start({sim});
    DeviceClient client;
    ASSERT_TRUE(client.Connect(Ip(0), m_port));
    ASSERT_EQ(client.Login().size(), 32u);
    // The client subscribes before any task exists, so it cannot miss the first report; the echo
    // must also be read first, or it would be taken for that report.
    ASSERT_EQ(client.SubscribeAlarm(kMotion, 2), AlarmReport(kMotion, 0)) << "the subscription's echo";

    // Channels 2 and 0 are due at the same tick and arrive as one mask: bit 2 plus bit 0 is 0x5.
    std::list<AutoAlarmEntry> entries = {{sim.id, 2, 2, 0, kMotion}, {sim.id, 0, 2, 0, kMotion}};
    m_manager->AddAlarmTasks(entries);
    m_timers.Step(1000);
    EXPECT_EQ(client.ReadMessage(), AlarmReport(kMotion, 0x5)) << "on at the first tick";
    m_timers.Step(2000); // within the span: nothing
    // The first report came at tick 1, so with a span of 2 the next change is at tick 3.
    m_timers.Step(3000);
    EXPECT_EQ(client.ReadMessage(), AlarmReport(kMotion, 0)) << "off a span later";
    // Nothing else was queued: the next message is the answer to a keep-alive.
    ASSERT_TRUE(client.SendBytes(RawMessage(0xA1)));
    // Messages arrive in order, so a stray alarm report would be read here in place of the answer.
    EXPECT_EQ(client.ReadMessage(), RawMessage(0xB1));
}

// ---- A lost real device ----

class DisconnectTest : public ManagerTest {
protected:
    // Channels 0 and 2 share the source that gets lost, with different filters. Channel 1 uses
    // another address on the same port and shows what must stay untouched.
    void SetUp() override
    {
        ManagerTest::SetUp();
        m_lost = DeviceSource("Cam.Local", 9000, 0);
        m_other = DeviceSource("127.0.0.8", 9000, 0);
        m_sim = Simulator(0, {{0, m_lost, 0}, {1, m_other, 0}, {2, m_lost, 1}});
    }

    int m_lost = 0;
    int m_other = 0;
    SimulatorInfo m_sim;
};

TEST_F(DisconnectTest, ARunningUseLosesItsSourceAndEachChannelPostsOnce)
{
    Start({m_sim});
    // The start posted a 3 as well, which would mix with the posts of the disconnect.
    m_sink.Clear();
    m_provider.ReportDisconnect("cam.local", 9000); // other letter case
    auto statuses = m_manager->ChannelStatuses();
    EXPECT_EQ(States(statuses), (std::vector<std::pair<int, int>>{{0, 0}, {1, 1}, {2, 0}}));
    EXPECT_EQ(statuses[std::make_pair(m_sim.id, 0)].message, kChannelSourceLost);
    // The state is still 3, as the device goes on running; there is one post for each of the two
    // channels that lost the source.
    EXPECT_EQ(m_sink.Posts(), (std::vector<Post>{{m_sim.id, 3}, {m_sim.id, 3}}));
    EXPECT_EQ(m_provider.Registered().size(), 1u);
    EXPECT_EQ(m_provider.Ledger().size(), 1u); // the freed source's attachments went with it
    EXPECT_TRUE(m_manager->IsSimulatorRunning(m_sim.id));

    // A second report finds nothing registered, rewrites the statuses and posts again.
    m_provider.ReportDisconnect("CAM.LOCAL", 9000);
    // Two posts from the first report and two from this one.
    EXPECT_EQ(m_sink.Count(m_sim.id, 3), 4);
    // An address nothing uses changes nothing.
    m_provider.ReportDisconnect("127.0.0.7", 9000);
    // The address is in use but the port is not; both must match.
    m_provider.ReportDisconnect("127.0.0.8", 9001);
    EXPECT_EQ(m_sink.Count(m_sim.id, 3), 4);
    EXPECT_EQ(m_provider.Registered().size(), 1u);

    // Not re-attached while its device runs; a restart logs in afresh.
    m_manager->StopSimulators(Map({m_sim}));
    // The stop must not detach channels 0 and 2 from the source already freed; the provider would
    // have recorded that as an error.
    EXPECT_TRUE(m_provider.Errors().empty());
    Start({m_sim});
    // Two sources from the first start and one rebuilt for the lost address. The other source
    // stayed registered and is used again, so the logins count three too.
    EXPECT_EQ(m_provider.BuiltSources().size(), 3u);
    EXPECT_EQ(m_provider.RegisterCalls(), 3);
    EXPECT_EQ(States(m_manager->ChannelStatuses()), (std::vector<std::pair<int, int>>{{0, 1}, {1, 1}, {2, 1}}));
    EXPECT_EQ(m_provider.Ledger().size(), 3u);
}

TEST_F(DisconnectTest, ASourceUsedOnlyByStoppedDevicesIsReleasedToo)
{
    Start({m_sim});
    // The stop leaves both sources registered, so the report still has one to release, but no
    // running channel is left to post for.
    m_manager->StopSimulators(Map({m_sim}));
    m_sink.Clear();
    m_provider.ReportDisconnect("Cam.Local", 9000);
    EXPECT_TRUE(m_sink.Posts().empty());
    EXPECT_EQ(m_provider.Registered().size(), 1u);
    EXPECT_EQ(m_provider.LiveSources(), 1);
}

TEST_F(DisconnectTest, ASourceEditedInTheStoreIsFoundByItsOwnLogin)
{
    Start({m_sim});
    CDeviceSourceObj record;
    record.id = m_lost;
    ASSERT_TRUE(m_store->LoadSource(record));
    // The store now names a different address than the one the running source logged in with. The
    // report carries the old one and must still find channels 0 and 2.
    record.DeviceIP = u"127.0.0.6";
    m_store->UpdateSource(record);
    m_sink.Clear();
    m_provider.ReportDisconnect("Cam.Local", 9000);
    EXPECT_EQ(States(m_manager->ChannelStatuses()), (std::vector<std::pair<int, int>>{{0, 0}, {1, 1}, {2, 0}}));
    EXPECT_EQ(m_sink.Count(m_sim.id, 3), 2);
    EXPECT_EQ(m_provider.Registered().size(), 1u);
}

TEST_F(DisconnectTest, NothingHappensWithoutAPublishedManager)
{
    Start({m_sim});
    PublishSimulatorManager(nullptr);
    m_provider.ReportDisconnect("Cam.Local", 9000);
    // The callback reaches the manager through the published pointer; without it both sources stay
    // registered.
    EXPECT_EQ(m_provider.Registered().size(), 2u);
    // Puts back what SetUp had published before TearDown runs.
    PublishSimulatorManager(m_manager.get());
}

} // namespace

namespace {

// Disconnect reports and alarm ticks from other threads while devices start and stop.
TEST_F(DisconnectTest, ReportsAndTicksRaceStartsAndStopsSafely)
{
    // Spans of 0 and 1 both come due at every tick, which keeps alarms going to the running device
    // as often as possible.
    std::list<AutoAlarmEntry> alarms = {{m_sim.id, 0, 0, 0, 2}, {m_sim.id, 2, 1, 0, 3}};
    m_manager->AddAlarmTasks(alarms);
    SimulatorInfo plain = Simulator(1, {{0, FileSource("/video/a.qvav"), 0}});
    std::atomic<bool> done{false};
    std::thread reporter([&] {
        // Ends at 2000 rounds even if the flag is not set, and earlier once the starts and stops
        // are through.
        for (int i = 0; i < 2000 && !done.load(); ++i) {
            // Odd rounds report one device source and even rounds the other, so either can vanish
            // during a start, a run or a stop.
            m_provider.ReportDisconnect(i % 2 ? "Cam.Local" : "127.0.0.8", 9000);
            m_manager->RunAlarmTick();
            std::this_thread::yield();
        }
    });
    for (int round = 0; round < 5; ++round) {
        Start({m_sim, plain});
        // This device uses a file source that no report names. The four statuses are three
        // channels plus one, whatever state the reports left them in.
        EXPECT_TRUE(m_manager->IsSimulatorRunning(plain.id));
        EXPECT_EQ(m_manager->ChannelStatuses().size(), 4u);
        m_manager->StopSimulators(Map({m_sim, plain}));
    }
    // The thread uses the manager and locals of this test by reference, so it must be joined
    // before the ledger is checked and the manager is torn down.
    done.store(true);
    reporter.join();
    EXPECT_TRUE(m_provider.Ledger().empty());
}

} // namespace
