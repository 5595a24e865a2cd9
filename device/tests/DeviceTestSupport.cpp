/*
 * Gives the device tests what they share: loopback addresses and free ports, raw messages, a
 * settable network clock, and a fixture that starts a device and connects clients to it.
 * StartDevice records the address, port and account in the fixture, and Connect and LoggedInClient
 * read them from there, so it has to run first. TearDown undoes the start through StopDevice.
 */
#include "DeviceTestSupport.h"

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "device/discovery/CDeviceRegistry.h"
#include "net/NetClock.h"
#include "tools/ByteOrder.h"

namespace {
// Devices under test answer no discovery on the real port and never broadcast beyond
// loopback; the discovery tests set their own endpoint.
const bool g_quietDiscovery = [] {
    // Runs during static initialisation, before any test body. With port 0 no discovery socket
    // opens, and devices run without a responder.
    CDeviceRegistry::Instance().SetDiscoveryEndpoint("127.255.255.255", 0);
    return true;
}();
} // namespace

std::string NextTestAddress()
{
    static std::atomic<int> counter{0};
    int n = counter.fetch_add(1);
    unsigned pid = unsigned(getpid());
    // Second octet from the process, the rest from the counter: 62500 addresses each.
    unsigned second = 10 + pid % 240;
    unsigned third = unsigned(n / 250) % 250 + 1;
    unsigned fourth = unsigned(n % 250) + 1;
    return "127." + std::to_string(second) + "." + std::to_string(third) + "." + std::to_string(fourth);
}

int FreePort(const std::string& ip)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    // Port 0 lets the kernel choose, and getsockname then reads the choice. A failed bind leaves
    // the result at 0, which callers test for.
    a.sin_port = 0;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        socklen_t len = sizeof a;
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    close(s);
    return port;
}

Bytes RawMessage(uint8_t command, const Bytes& body)
{
    Bytes m(32 + body.size(), 0);
    m[0] = command;
    putU32(m.data() + 4, uint32_t(body.size()));
    std::copy(body.begin(), body.end(), m.begin() + 32);
    return m;
}

// Shared by all FakeClock objects and never reset, so time does not run backwards from one test to
// the next.
std::atomic<uint64_t> FakeClock::s_now{1000000000};

FakeClock::FakeClock()
{
    NET_TOOL::SetNetClock(&FakeClock::Now);
}

FakeClock::~FakeClock()
{
    NET_TOOL::SetNetClock(nullptr);
}

uint64_t FakeClock::Now()
{
    return s_now.load();
}

void FakeClock::Advance(uint64_t ms)
{
    s_now.fetch_add(ms);
}

void DeviceTest::StartDevice(int channels, const std::string& u, const std::string& p)
{
    user = u;
    password = p;
    ip = NextTestAddress();
    port = FreePort(ip);
    ASSERT_NE(port, 0);
    device = std::make_unique<CDevice>(channels);
    device->SetAccount(u, p);
    ASSERT_EQ(device->Init(), 0);
    // Copying char by char is enough, because a dotted address is plain ASCII.
    std::u16string wide(ip.begin(), ip.end());
    ASSERT_EQ(device->Start(port, wide.c_str()), 1);
}

void DeviceTest::StopDevice()
{
    // Lets TearDown run after a test that started no device or has already stopped it.
    if (!device)
        return;
    EXPECT_EQ(device->Stop(), 1);
    device->Uninit();
    device.reset();
}

std::unique_ptr<DeviceClient> DeviceTest::Connect()
{
    auto client = std::make_unique<DeviceClient>();
    EXPECT_TRUE(client->Connect(ip, port));
    return client;
}

std::unique_ptr<DeviceClient> DeviceTest::LoggedInClient(uint32_t* session)
{
    auto client = Connect();
    Bytes reply = client->Login(user, password);
    EXPECT_EQ(reply.size(), 32u);
    if (reply.size() == 32) {
        EXPECT_EQ(reply[0], 0xB0);
        EXPECT_EQ(reply[8], 0) << "login refused";
        if (session)
            *session = DeviceClient::SessionOf(reply);
    }
    return client;
}

CDataCenter::Counts DeviceTest::Counts()
{
    // Without a device or its data center, all counts read as their defaults.
    CDataCenter* center = device ? device->DataCenter() : nullptr;
    return center ? center->GetCounts() : CDataCenter::Counts{};
}
