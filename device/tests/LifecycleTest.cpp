/*
 * Takes CDevice through Init, Start, Stop and Uninit and checks the return codes, what remains
 * after a failure, and that devices share one engine which ends with the last Uninit. Failures
 * come from subclasses that override a protected hook, from a lowered descriptor limit or from a
 * port already taken. Several tests read process-wide state, such as descriptor and thread counts
 * or the engine's reference count, so each test has to balance its Init calls with Uninit or it
 * upsets the ones after it.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <dirent.h>
#include <fstream>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "DeviceTestSupport.h"
#include "ServicesTestSupport.h"
#include "device/media/CChannel.h"
#include "device/discovery/CDeviceRegistry.h"
#include "net/TPEngine.h"
#include "tools/CReaperService.h"

namespace {

// Widens byte by byte, which is right only for ASCII text such as the dotted addresses used here.
std::u16string Wide(const std::string& s)
{
    return std::u16string(s.begin(), s.end());
}

// Counts the entries of /proc/self/fd except "." and ".."; the result is -1 if the directory
// cannot be opened.
int OpenDescriptors()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n - 1; // the directory's own descriptor
}

// Reads the "Threads:" line of /proc/self/status. The label is 8 characters long and stoi skips
// the blank after it; -1 means the line was not found.
int ThreadCount()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0)
            return std::stoi(line.substr(8));
    return -1;
}

// The timer service's thread leaves on its own once its last timer is killed (the next
// start joins it), so its exit may lag the Uninit that killed that timer by a moment.
int ThreadCountSettledAt(int expected)
{
    // The outcome of the wait is not used: the count is read again, so a failed comparison shows
    // the actual number.
    Eventually([&] { return ThreadCount() == expected; });
    return ThreadCount();
}

// Fails joining one of the process's services.
class ServiceFailingDevice : public CDevice {
public:
    ServiceFailingDevice(int channels, Service failing) : CDevice(channels), m_failing(failing) {}

protected:
    int JoinService(Service service) override
    {
        // errno is the channel for the cause: the value set here must come back from
        // LastSystemError. The other services join normally.
        if (service == m_failing) {
            errno = EAGAIN;
            return -1;
        }
        return CDevice::JoinService(service);
    }

private:
    Service m_failing;
};

// A device whose shared engine cannot be had.
class EngineFailingDevice : public CDevice {
public:
    using CDevice::CDevice;

protected:
    TPEngine* AcquireEngine() override
    {
        errno = EMFILE;
        return nullptr;
    }
};

bool Listening(const std::string& ip, int port)
{
    DeviceClient probe;
    return probe.Connect(ip, port);
}

} // namespace

TEST(DeviceLifecycle, InitTwiceCountsAndOnlyTheLastUninitTearsDown)
{
    CDevice device(2);
    EXPECT_EQ(device.Init(), 0);
    // The -1 reports that the device was already initialised, yet the call is counted: two Uninit
    // calls are needed to match.
    EXPECT_EQ(device.Init(), -1);
    EXPECT_EQ(device.Uninit(), 0);
    // Still initialised: the engine is there to listen on.
    std::string ip = NextTestAddress();
    int port = FreePort(ip);
    EXPECT_EQ(device.Start(port, Wide(ip).c_str()), 1);
    EXPECT_TRUE(Listening(ip, port));
    EXPECT_EQ(device.Stop(), 1);
    EXPECT_EQ(device.Uninit(), 0);
}

TEST(DeviceLifecycle, FailedServiceReturns2AndStopUninitDeleteComplete)
{
    using Service = ServiceFailingDevice::Service;
    for (Service failing : {Service::kReaper, Service::kTimer}) {
        SCOPED_TRACE(int(failing));
        auto device = std::make_unique<ServiceFailingDevice>(2, failing);
        EXPECT_EQ(device->Init(), 2);
        EXPECT_EQ(device->LastSystemError(), EAGAIN);
        // Stop and Uninit succeed even though Init failed and Start was never called, so a caller
        // can use one teardown path for both outcomes.
        EXPECT_EQ(device->Stop(), 1);
        EXPECT_EQ(device->Uninit(), 0);
        device.reset();
    }
}

TEST(DeviceLifecycle, EngineFailureReturns5WithTheSystemLimitError)
{
    {
        // The engine's one-time process set-up raises the descriptor limit: let it run first.
        CDevice warm(1);
        ASSERT_EQ(warm.Init(), 0);
        warm.Uninit();
    }
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    // No descriptor number left for the engine's first worker.
    int lowestFree = dup(0);
    ASSERT_GE(lowestFree, 0);
    close(lowestFree);
    // The soft limit is one above the highest descriptor number allowed. With 0 to 6 in use, dup
    // gives 7, and a limit of 7 leaves no number to hand out; descriptors already open keep
    // working.
    tight.rlim_cur = rlim_t(lowestFree);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    CDevice device(1);
    int result = device.Init();
    int error = device.LastSystemError();
    // Restored before anything is checked, since the teardown may need descriptors and every later
    // test in the process would inherit the tight limit.
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(result, 5);
    EXPECT_EQ(error, EMFILE);
    EXPECT_EQ(device.Stop(), 1);
    EXPECT_EQ(device.Uninit(), 0);
}

TEST(DeviceLifecycle, ChannelsExistWhileStartedAndIndexOutsideIsNull)
{
    // A count of 0 is valid too; index 0 is then already one past the end and must give null.
    for (int channels : {0, 4}) {
        SCOPED_TRACE(channels);
        CDevice device(channels);
        ASSERT_EQ(device.Init(), 0);
        std::string ip = NextTestAddress();
        ASSERT_EQ(device.Start(FreePort(ip), Wide(ip).c_str()), 1);
        EXPECT_EQ(int(device.Channels.size()), channels);
        for (int i = 0; i < channels; ++i) {
            ASSERT_NE(device.GetChannel(i), nullptr);
            EXPECT_EQ(device.GetChannel(i)->Index(), i);
        }
        EXPECT_EQ(device.GetChannel(-1), nullptr);
        EXPECT_EQ(device.GetChannel(channels), nullptr);
        device.Stop();
        EXPECT_TRUE(device.Channels.empty());
        device.Uninit();
    }
}

TEST(DeviceLifecycle, ZeroChannelDeviceListensAndLogsIn)
{
    CDevice device(0);
    ASSERT_EQ(device.Init(), 0);
    std::string ip = NextTestAddress();
    int port = FreePort(ip);
    ASSERT_EQ(device.Start(port, Wide(ip).c_str()), 1);
    DeviceClient client;
    ASSERT_TRUE(client.Connect(ip, port));
    Bytes reply = client.Login();
    ASSERT_EQ(reply.size(), 32u);
    EXPECT_EQ(reply[8], 0);
    EXPECT_EQ(reply[10], 0);
    device.Stop();
    device.Uninit();
}

TEST(DeviceLifecycle, BusyPortFailsStartAndStopFreesTheChannels)
{
    std::string ip = NextTestAddress();
    int port = FreePort(ip);
    int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // With the test's own listener on this address and port, the device finds them taken and Start
    // returns 0.
    ASSERT_EQ(listen(holder, 1), 0);

    CDevice device(3);
    ASSERT_EQ(device.Init(), 0);
    EXPECT_EQ(device.Start(port, Wide(ip).c_str()), 0);
    EXPECT_EQ(device.Channels.size(), 3u) << "the channels wait for Stop";
    EXPECT_EQ(device.DataCenter(), nullptr);
    EXPECT_EQ(device.Stop(), 1);
    EXPECT_TRUE(device.Channels.empty());
    EXPECT_EQ(device.Uninit(), 0);
    close(holder);
}

TEST(DeviceLifecycle, RejectsAnAddressTextOver15Characters)
{
    CDevice device(1);
    ASSERT_EQ(device.Init(), 0);
    EXPECT_EQ(device.Start(FreePort("127.0.0.1"), u"127.000.000.0001"), 0);
    device.Stop();
    device.Uninit();
}

TEST(DeviceLifecycle, RegistryHoldsRunningDevicesOnly)
{
    std::string ip = NextTestAddress();
    int port = FreePort(ip);
    // The registry is shared by the whole process, so the search is for this test's own address
    // and port rather than for an empty list.
    auto registered = [&] {
        for (auto& e : CDeviceRegistry::Instance().Snapshot())
            if (e.port == port && e.ip == ip)
                return true;
        return false;
    };
    CDevice device(1);
    ASSERT_EQ(device.Init(), 0);
    ASSERT_EQ(device.Start(port, Wide(ip).c_str()), 1);
    EXPECT_TRUE(registered());
    device.Stop();
    // The entry goes with Stop, before Uninit.
    EXPECT_FALSE(registered());
    device.Uninit();
}

class DeviceStopTest : public DeviceTest {};

TEST_F(DeviceStopTest, StopClosesFiftyClientsAndTheSamePortRestartsAtOnce)
{
    StartDevice(4);
    std::vector<std::unique_ptr<DeviceClient>> clients;
    for (int i = 0; i < 50; ++i) {
        uint32_t session = 0;
        clients.push_back(LoggedInClient(&session));
        // Clients 0, 5, ... 45 open a sub-connection as well. That makes 60 entries to be closed
        // by Stop, while the user count stays 50 because a sub-connection joins an existing
        // session.
        if (i % 5 == 0) {
            auto sub = Connect();
            ASSERT_EQ(sub->SubLogin(session, 1).size(), 32u);
            clients.push_back(std::move(sub));
        }
    }
    EXPECT_EQ(Counts().users, 50u);
    EXPECT_EQ(device->Stop(), 1);
    for (auto& c : clients)
        EXPECT_TRUE(c->WaitEof());

    // Same device, same address and port, at once.
    std::u16string wide(ip.begin(), ip.end());
    ASSERT_EQ(device->Start(port, wide.c_str()), 1);
    auto again = LoggedInClient();
    // 1 and not 51: the users of the first run are gone after Stop.
    EXPECT_EQ(Counts().users, 1u);
    device->Stop();
    // And a new device object on them.
    device->Uninit();
    device = std::make_unique<CDevice>(4);
    ASSERT_EQ(device->Init(), 0);
    ASSERT_EQ(device->Start(port, wide.c_str()), 1);
    auto third = LoggedInClient();
}

TEST(DeviceLifecycle, NoDescriptorOrThreadLeaksOver200CyclesOf50Devices)
{
    constexpr int kDevices = 50;
    // A discovery port that opens, so the responder (its own engine) starts once per
    // cycle, not again with every device as it does after a failed open.
    CDeviceRegistry::Instance().SetDiscoveryEndpoint("127.255.255.255", 20000 + int(getpid() % 20000) * 2);
    // Addresses and ports are chosen once, so each cycle also has to listen again on the ports the
    // cycle before it released.
    std::vector<std::string> ips;
    std::vector<int> ports;
    for (int i = 0; i < kDevices; ++i) {
        ips.push_back(NextTestAddress());
        ports.push_back(FreePort(ips.back()));
    }
    // Returns void, as ASSERT_ requires inside a function. A failed one ends only this cycle, and
    // the loop below goes on to the next.
    auto cycle = [&](int n) {
        std::vector<std::unique_ptr<CDevice>> devices;
        for (int i = 0; i < kDevices; ++i) {
            devices.push_back(std::make_unique<CDevice>(2));
            ASSERT_EQ(devices.back()->Init(), 0);
            ASSERT_EQ(devices.back()->Start(ports[size_t(i)], Wide(ips[size_t(i)]).c_str()), 1);
        }
        EXPECT_EQ(TPEngineSharedReferences(), kDevices);
        std::unique_ptr<DeviceClient> client;
        // Cycles 0, 20, ... 180 keep a logged-in client open across the teardown, so connections
        // closed by Stop are part of the leak check. The device varies with n: cycle 60 connects
        // to device 10.
        if (n % 20 == 0) {
            client = std::make_unique<DeviceClient>();
            ASSERT_TRUE(client->Connect(ips[size_t(n) % kDevices], ports[size_t(n) % kDevices]));
            ASSERT_EQ(client->Login().size(), 32u);
        }
        for (auto& device : devices) {
            device->Stop();
            device->Uninit();
        }
        if (client) {
            EXPECT_TRUE(client->WaitEof());
        }
    };
    // One cycle first, so that whatever the process sets up once is counted before.
    cycle(1);
    int fds = OpenDescriptors();
    int threads = ThreadCount();
    for (int n = 0; n < 200; ++n)
        cycle(n);
    EXPECT_EQ(OpenDescriptors(), fds);
    // The last Uninit of each cycle ends the shared workers and the services.
    EXPECT_EQ(ThreadCountSettledAt(threads), threads);
    EXPECT_EQ(TPEngineSharedReferences(), 0);
    EXPECT_FALSE(CReaperService::Instance().Running());
    // The endpoint belongs to the process-wide registry and would otherwise carry over to later
    // tests.
    CDeviceRegistry::Instance().SetDiscoveryEndpoint("127.255.255.255", 0);
}

TEST(DeviceLifecycle, EngineThatCannotBeHadReturns5)
{
    EngineFailingDevice device(2);
    EXPECT_EQ(device.Init(), 5);
    EXPECT_EQ(device.LastSystemError(), EMFILE);
    EXPECT_EQ(device.Stop(), 1);
    EXPECT_EQ(device.Uninit(), 0);
    // A failed Init must not leave a reference behind, or the shared engine would never end.
    EXPECT_EQ(TPEngineSharedReferences(), 0);
}

TEST(DeviceLifecycle, DevicesShareOneEngineUntilTheLastUninit)
{
    // A sanitizer may start a helper thread with the process's first thread.
    std::thread([] {}).join();
    const int threads = ThreadCount();
    std::vector<std::unique_ptr<CDevice>> devices;
    for (int i = 0; i < 3; ++i) {
        devices.push_back(std::make_unique<CDevice>(1));
        ASSERT_EQ(devices.back()->Init(), 0);
    }
    // Each initialised device holds one reference, started or not: 3 here, 1 after the first two
    // Uninit calls and 0 after the last.
    EXPECT_EQ(TPEngineSharedReferences(), 3);
    std::string ip = NextTestAddress();
    int port = FreePort(ip);
    ASSERT_EQ(devices[2]->Start(port, Wide(ip).c_str()), 1);
    // The first two go; the third still answers on the same workers.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(devices[size_t(i)]->Uninit(), 0);
    EXPECT_EQ(TPEngineSharedReferences(), 1);
    DeviceClient client;
    ASSERT_TRUE(client.Connect(ip, port));
    EXPECT_EQ(client.Login().size(), 32u);
    devices[2]->Stop();
    EXPECT_EQ(devices[2]->Uninit(), 0);
    EXPECT_EQ(TPEngineSharedReferences(), 0);
    EXPECT_EQ(ThreadCountSettledAt(threads), threads) << "the last Uninit ends the shared workers";
}
