// LAN discovery: the responder's replies, their order, framing of request datagrams, and
// the responder's life with the running-device registry.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DeviceTestSupport.h"
#include "device/CDevice.h"
#include "device/discovery/CDeviceRegistry.h"
#include "device/discovery/CDiscoveryResponder.h"

namespace {

// A port of this process's own, so parallel test processes do not hear each other.
int TestDiscoveryPort()
{
    // Gives odd ports from 20001 to 59999; process id 1234 gives 22469. Ids that differ by a
    // multiple of 20000 share a port.
    return 20000 + int(getpid() % 20000) * 2 + 1;
}

// The client's side: broadcasts requests and hears every datagram on the discovery port.
class DiscoveryClient {
public:
    explicit DiscoveryClient(int port) : m_port(port)
    {
        m_listen = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int on = 1;
        // Must precede the bind: the responder in this same process listens on the same port, and
        // without address reuse one of the two binds would fail.
        setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // Asks for 8 MiB, which the kernel may cap. Replies arrive faster than the test reads
        // them, and a datagram that finds the buffer full is dropped.
        int big = 8 << 20;
        setsockopt(m_listen, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = htonl(INADDR_ANY);
        any.sin_port = htons(uint16_t(port));
        m_bound = bind(m_listen, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0;
        m_send = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // Without this option, sendto to a broadcast address is refused.
        setsockopt(m_send, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    }
    ~DiscoveryClient()
    {
        close(m_listen);
        close(m_send);
    }
    bool Bound() const { return m_bound; }

    // Returns void because ASSERT_EQ needs that. The datagram goes to the loopback network's
    // broadcast address, so it stays on this host.
    void SendDatagram(const std::vector<uint8_t>& bytes)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = inet_addr("127.255.255.255");
        to.sin_port = htons(uint16_t(m_port));
        ASSERT_EQ(sendto(m_send, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                  ssize_t(bytes.size()));
    }

    // The next `count` replies (datagrams beginning 0xB3; our own requests are heard too).
    std::vector<std::vector<uint8_t>> Replies(size_t count, int timeoutMs = 5000)
    {
        std::vector<std::vector<uint8_t>> replies;
        while (replies.size() < count) {
            pollfd p{m_listen, POLLIN, 0};
            // The time limit applies to each datagram, not to the whole call. On a time-out the
            // replies collected so far are returned, and callers compare the count.
            if (poll(&p, 1, timeoutMs) != 1)
                break;
            std::vector<uint8_t> datagram(2048);
            ssize_t n = recv(m_listen, datagram.data(), datagram.size(), 0);
            if (n <= 0)
                break;
            datagram.resize(size_t(n));
            // The first byte exists because an empty read has already left the loop. Requests
            // heard back start with another byte and are skipped without being counted.
            if (datagram[0] == 0xB3)
                replies.push_back(std::move(datagram));
        }
        return replies;
    }

private:
    int m_port;
    int m_listen = -1;
    int m_send = -1;
    bool m_bound = false;
};

// Builds a header with a zero-filled body. The length lies at bytes 4 to 7, lowest byte first, so
// 51200 would be 00 C8 00 00.
std::vector<uint8_t> Request(uint8_t command = 0xA3, uint32_t bodyLength = 0)
{
    std::vector<uint8_t> m(32 + bodyLength, 0);
    m[0] = command;
    m[4] = uint8_t(bodyLength);
    m[5] = uint8_t(bodyLength >> 8);
    m[6] = uint8_t(bodyLength >> 16);
    m[7] = uint8_t(bodyLength >> 24);
    return m;
}

std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The port is stored lowest byte first: 37777 is 0x9391, so the reply holds 0x91 at 98 and 0x93 at
// 99.
int PortOf(const std::vector<uint8_t>& reply)
{
    return reply[98] | (reply[99] << 8);
}

// Works on the process-wide registry without real devices; the address of an int stands for each
// owner. Whatever a test enters has to be taken out again, or the next test would find it.
class DiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before the first Enter, because that call is what starts the responder on this
        // endpoint.
        m_registry.SetDiscoveryEndpoint("127.255.255.255", TestDiscoveryPort());
        ASSERT_TRUE(m_client.Bound());
    }
    void TearDown() override
    {
        // Removes what went in through the Enter helper, then checks that the registry is empty
        // and the responder gone. Entries made directly on m_registry are the test's own to
        // remove.
        for (auto& [owner, port, ip] : m_entered)
            m_registry.Leave(owner, port, ip.c_str());
        EXPECT_EQ(m_registry.RunningCount(), 0u);
        EXPECT_FALSE(m_registry.HasResponder());
    }
    void Enter(const void* owner, int port, const std::string& ip)
    {
        m_registry.Enter(owner, port, ip.c_str());
        m_entered.push_back({owner, port, ip});
    }

    struct Entered {
        const void* owner;
        int port;
        std::string ip;
    };
    CDeviceRegistry& m_registry = CDeviceRegistry::Instance();
    DiscoveryClient m_client{TestDiscoveryPort()};
    std::vector<Entered> m_entered;
    // Only the addresses of these matter, as three distinct owner identities.
    int m_ownerA = 0, m_ownerB = 0, m_ownerC = 0;
};

} // namespace

TEST_F(DiscoveryTest, TwoDevicesAreAnsweredInPortOrder)
{
    // Entered with the higher port first, so replies in order of entry would fail the check below.
    Enter(&m_ownerB, 37778, "192.168.1.10");
    Enter(&m_ownerA, 37777, "192.168.1.10");
    m_client.SendDatagram(Request());
    auto replies = m_client.Replies(2);
    ASSERT_EQ(replies.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        ASSERT_EQ(replies[i].size(), 147u);
        EXPECT_EQ(std::vector<uint8_t>(replies[i].begin() + 56, replies[i].begin() + 60),
                  (std::vector<uint8_t>{0xC0, 0xA8, 0x01, 0x0A}));
    }
    EXPECT_EQ(PortOf(replies[0]), 37777);
    EXPECT_EQ(PortOf(replies[1]), 37778);
}

TEST_F(DiscoveryTest, DatagramsAreFramedEachOnTheirOwn)
{
    Enter(&m_ownerA, 37777, "127.0.0.1");
    // Two requests in one datagram are both answered.
    m_client.SendDatagram(Concat(Request(), Request()));
    EXPECT_EQ(m_client.Replies(2).size(), 2u);
    // A message that is not a search request, and a datagram ending in half a header,
    // are not answered and do not spoil the next request.
    m_client.SendDatagram(Request(0xA0));
    // A whole 32-byte message is followed by 20 bytes of 0xA3. They begin like a request but are
    // 12 bytes short of a header; had they been kept, they would shift the framing of the next
    // datagram.
    m_client.SendDatagram(Concat(Request(0xA0), std::vector<uint8_t>(20, 0xA3)));
    m_client.SendDatagram(Request());
    EXPECT_EQ(m_client.Replies(1).size(), 1u);
    // Two from the first datagram and one from the last. The count is needed because Replies(1)
    // stops at the first reply and would not notice a surplus one.
    EXPECT_EQ(m_registry.AnsweredRequests(), 3);
}

TEST_F(DiscoveryTest, RequestRightAfterOurOwnRepliesIsAnswered)
{
    // The responder hears its own 147-byte broadcasts, whose last 27 bytes are no whole
    // message; the request behind them must still be read from its first byte.
    Enter(&m_ownerA, 37777, "127.0.0.1");
    Enter(&m_ownerB, 37778, "127.0.0.1");
    // From the second round on, the responder has its own replies of the round before to read
    // ahead of the new request.
    for (int round = 0; round < 5; ++round) {
        m_client.SendDatagram(Request());
        ASSERT_EQ(m_client.Replies(2).size(), 2u) << "round " << round;
    }
}

TEST_F(DiscoveryTest, OversizedOrShortRequestsAreNotAnswered)
{
    Enter(&m_ownerA, 37777, "127.0.0.1");
    std::vector<uint8_t> huge = Request();
    // Bytes 00 C8 make 0xC800, which is 51200. The valid request behind it in the same datagram
    // goes unanswered too, so an excessive length discards the rest of its datagram.
    huge[4] = 0x00; // 51200: above the largest body
    huge[5] = 0xC8;
    m_client.SendDatagram(Concat(huge, Request()));
    // One byte short of a header.
    m_client.SendDatagram(std::vector<uint8_t>(31, 0xA3));
    m_client.SendDatagram(Request(0xA3, 4)); // a body is allowed
    EXPECT_EQ(m_client.Replies(1).size(), 1u);
    // Only the request with the 4-byte body counts.
    EXPECT_EQ(m_registry.AnsweredRequests(), 1);
}

TEST_F(DiscoveryTest, LastStopFreesTheResponderAndTheNextStartMakesOne)
{
    EXPECT_FALSE(m_registry.HasResponder());
    // The generation is counted across the process, so the test compares with its value at the
    // start.
    const int generation = m_registry.ResponderGeneration();
    // Called on the registry itself because the test also does the leaving; the helper would have
    // TearDown leave a second time.
    m_registry.Enter(&m_ownerA, 37777, "127.0.0.1");
    m_registry.Enter(&m_ownerB, 37778, "127.0.0.1");
    EXPECT_TRUE(m_registry.HasResponder());
    EXPECT_EQ(m_registry.ResponderGeneration(), generation + 1);
    // The responder must outlive the first departure, as one entry is still there.
    m_registry.Leave(&m_ownerA, 37777, "127.0.0.1");
    EXPECT_TRUE(m_registry.HasResponder());
    m_registry.Leave(&m_ownerB, 37778, "127.0.0.1");
    EXPECT_FALSE(m_registry.HasResponder());

    Enter(&m_ownerC, 37779, "127.0.0.1");
    EXPECT_TRUE(m_registry.HasResponder());
    EXPECT_EQ(m_registry.ResponderGeneration(), generation + 2);
    m_client.SendDatagram(Request());
    auto replies = m_client.Replies(1);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(PortOf(replies[0]), 37779);
}

TEST_F(DiscoveryTest, LeaveErasesOnlyTheEntryTheOwnerMade)
{
    Enter(&m_ownerA, 37777, "127.0.0.1");
    // Another device with the same address and port that never entered (its start failed).
    m_registry.Leave(&m_ownerB, 37777, "127.0.0.1");
    EXPECT_EQ(m_registry.RunningCount(), 1u);
    EXPECT_TRUE(m_registry.HasResponder());
    m_client.SendDatagram(Request());
    EXPECT_EQ(m_client.Replies(1).size(), 1u);
}

TEST_F(DiscoveryTest, DevicesRunWhileTheResponderCannotOpen)
{
    m_registry.SetDiscoveryEndpoint("127.255.255.255", 0); // no socket opens on port 0
    const int generation = m_registry.ResponderGeneration();
    Enter(&m_ownerA, 37777, "127.0.0.1");
    Enter(&m_ownerB, 37778, "127.0.0.1");
    EXPECT_FALSE(m_registry.HasResponder());
    EXPECT_NE(m_registry.LastResponderStart(), 0);
    // The generation rises even though no responder came up, so it counts attempts: one for each
    // Enter that finds none running.
    EXPECT_EQ(m_registry.ResponderGeneration(), generation + 2); // each start tries again
    EXPECT_EQ(m_registry.RunningCount(), 2u); // no entry is lost to a later responder

    m_registry.SetDiscoveryEndpoint("127.255.255.255", TestDiscoveryPort());
    // The third Enter retries on a usable port, and the new responder must announce the two
    // devices entered before it existed.
    Enter(&m_ownerC, 37779, "127.0.0.1");
    EXPECT_TRUE(m_registry.HasResponder());
    EXPECT_EQ(m_registry.LastResponderStart(), 0);
    m_client.SendDatagram(Request());
    auto replies = m_client.Replies(3);
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(PortOf(replies[0]), 37777);
    EXPECT_EQ(PortOf(replies[2]), 37779);
}

TEST_F(DiscoveryTest, ManyDevicesAreAnsweredWhole)
{
    // More replies than the default send-queue limit of a UDP socket.
    constexpr int kDevices = 1500;
    // Sized once and never grown, so each element keeps a distinct address to serve as owner.
    std::vector<int> owners(kDevices);
    for (int i = 0; i < kDevices; ++i)
        Enter(&owners[size_t(i)], 10000 + i, "127.0.0.1");
    m_client.SendDatagram(Request());
    auto replies = m_client.Replies(kDevices);
    ASSERT_EQ(replies.size(), size_t(kDevices));
    // Checks order as well as number: a dropped, repeated or misplaced reply shifts the ports from
    // there on.
    for (int i = 0; i < kDevices; ++i)
        ASSERT_EQ(PortOf(replies[size_t(i)]), 10000 + i);
}

TEST_F(DiscoveryTest, LastStopWhileAnsweringCompletes)
{
    constexpr int kDevices = 800;
    std::vector<int> owners(kDevices);
    for (int i = 0; i < kDevices; ++i)
        m_registry.Enter(&owners[size_t(i)], 10000 + i, "127.0.0.1");
    // Three requests for 800 devices ask for 2400 replies, enough work for the departures below to
    // overlap with the answering.
    for (int round = 0; round < 3; ++round)
        m_client.SendDatagram(Request());
    m_client.Replies(1); // the worker is answering now
    // The last of these calls ends the responder while replies may still be going out; the test
    // hangs if that stop never finishes.
    for (int i = 0; i < kDevices; ++i)
        m_registry.Leave(&owners[size_t(i)], 10000 + i, "127.0.0.1");
    EXPECT_FALSE(m_registry.HasResponder());
}

namespace {

// Devices started for real: their start enters them, their stop takes them out.
class DeviceDiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CDeviceRegistry::Instance().SetDiscoveryEndpoint("127.255.255.255", TestDiscoveryPort());
        ASSERT_TRUE(m_client.Bound());
    }
    void TearDown() override
    {
        // A test may have stopped a device already, or its start may have failed; Stop and Uninit
        // are called on it all the same.
        for (auto& d : m_devices) {
            d->Stop();
            d->Uninit();
        }
        m_devices.clear();
        EXPECT_FALSE(CDeviceRegistry::Instance().HasResponder());
    }
    CDevice* Start(const std::string& ip, int port, int expected = 1)
    {
        // Stored before it is started, so TearDown also reaches a device whose start fails. The
        // unique_ptr keeps the returned pointer valid when the vector grows.
        m_devices.push_back(std::make_unique<CDevice>(1));
        CDevice* d = m_devices.back().get();
        EXPECT_EQ(d->Init(), 0);
        std::u16string wide(ip.begin(), ip.end());
        EXPECT_EQ(d->Start(port, wide.c_str()), expected);
        return d;
    }

    DiscoveryClient m_client{TestDiscoveryPort()};
    std::vector<std::unique_ptr<CDevice>> m_devices;
};

TEST_F(DeviceDiscoveryTest, AFailedDuplicateStartKeepsTheRunningDeviceAnnounced)
{
    const std::string ip = NextTestAddress();
    const int port = FreePort(ip);
    Start(ip, port);
    CDevice* duplicate = Start(ip, port, 0); // the port is taken
    // This device never entered the registry, yet it has the running one's address and port. Its
    // stop must leave that entry in place.
    duplicate->Stop();
    EXPECT_TRUE(CDeviceRegistry::Instance().HasResponder());
    m_client.SendDatagram(Request());
    auto replies = m_client.Replies(1);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(PortOf(replies[0]), port);
    uint32_t address = 0;
    // Both sides are in network byte order, so the four bytes are compared without conversion.
    std::memcpy(&address, replies[0].data() + 56, 4);
    EXPECT_EQ(address, inet_addr(ip.c_str()));
}

TEST_F(DeviceDiscoveryTest, StoppingTheLastDeviceStopsTheResponder)
{
    const std::string ip = NextTestAddress();
    CDevice* first = Start(ip, FreePort(ip));
    // The first device is already listening when FreePort is called again, so the second gets a
    // different port on the same address.
    CDevice* second = Start(ip, FreePort(ip));
    EXPECT_TRUE(CDeviceRegistry::Instance().HasResponder());
    first->Stop();
    EXPECT_TRUE(CDeviceRegistry::Instance().HasResponder());
    second->Stop();
    EXPECT_FALSE(CDeviceRegistry::Instance().HasResponder());
    EXPECT_EQ(CDeviceRegistry::Instance().RunningCount(), 0u);
}

} // namespace
