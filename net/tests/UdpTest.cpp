/*
 * Sends real datagrams over loopback between engine-driven UDP sockets and plain blocking ones,
 * checking port choice, peer learning, queue limits, framing, broadcast and failed opens. Each
 * test gets its own engine, local address and recording listener from the fixture. Sends are
 * queued and reported back through the listener, so a test waits on the listener, or blocks in the
 * plain socket's receive, before it compares results. Byte counts passed to the waits are running
 * totals for the listener, not the size of the latest datagram.
 */
#include "NetTestSupport.h"

#include "net/TPMulticastClient.h"
#include "net/TPUDPClient.h"
#include "tools/ByteOrder.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace nettest;
using NET_TOOL::TPMulticastClient;
using NET_TOOL::TPUDPClient;

namespace {

struct EngineDeleter {
    void operator()(TPEngine* engine) const { TPEngineDestroy(engine); }
};

// A plain blocking UDP socket bound to ip:port (port 0: any free port).
class UdpPeer {
public:
    // The reuse option has to be set before bind, as it decides whether the port may be shared
    // with a socket that already holds it.
    explicit UdpPeer(const std::string& ip, int port = 0, bool reuse = false)
    {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int on = 1;
        if (reuse)
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // A datagram that never comes ends the receive after ten seconds, so a test fails on an
        // empty string instead of hanging.
        timeval limit{10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, ip.c_str(), &local.sin_addr);
        bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
        // With port 0 the kernel picks the port during bind, so the real number is read back for
        // tests to use as a destination.
        socklen_t length = sizeof local;
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
        this->port = ntohs(local.sin_port);
    }
    ~UdpPeer() { close(fd); }
    bool SendTo(const std::string& ip, int toPort, const std::string& data)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(toPort));
        inet_pton(AF_INET, ip.c_str(), &to.sin_addr);
        return sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
               static_cast<ssize_t>(data.size());
    }
    std::string Receive()
    {
        // Larger than the biggest IPv4 UDP payload, so no datagram is cut short. An error, a
        // time-out and an empty datagram all give an empty string.
        char buffer[65536];
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    }
    int fd;
    int port;
};

// Builds a 32-byte zeroed header with the kind at byte 0 and the body length at byte 4, followed
// by the body. Body "one" stores length 3 and gives 35 bytes.
std::string Message(uint8_t kind, const std::string& body)
{
    std::string m(32, '\0');
    m[0] = static_cast<char>(kind);
    putU32(reinterpret_cast<uint8_t*>(&m[4]), static_cast<uint32_t>(body.size()));
    return m + body;
}

class UdpTest : public ::testing::Test {
protected:
    // Sockets local to a test body are destroyed before the fixture's members, so the engine and
    // listener outlive them.
    std::unique_ptr<TPEngine, EngineDeleter> engine{TPEngineCreate(1)};
    std::string ip = NextLoopbackAddress();
    RecordingListener listener;
};

} // namespace

TEST_F(UdpTest, SocketsWithoutLocalPortTakeEvenPortsInTurn)
{
    // Keeping the sockets here holds their ports open, so each later open has to move on to the
    // next even port.
    std::vector<std::unique_ptr<TPUDPClient>> sockets;
    for (int expected : {10000, 10002, 10004, 10006, 10008}) {
        sockets.push_back(std::make_unique<TPUDPClient>(engine.get(), 2048, &listener));
        ASSERT_EQ(sockets.back()->OpenBound(ip.c_str(), 0, "127.0.0.1", 9), 0);
        EXPECT_EQ(ntohs(sockets.back()->GetLocalPort()), expected);
    }
    // A port taken by someone else is skipped.
    UdpPeer squatter(ip, 10010);
    TPUDPClient next(engine.get(), 2048, &listener);
    ASSERT_EQ(next.OpenBound(ip.c_str(), 0, "127.0.0.1", 9), 0);
    EXPECT_EQ(ntohs(next.GetLocalPort()), 10012);
}

TEST_F(UdpTest, FirstSenderBecomesThePeer)
{
    TPUDPClient udp(engine.get(), 2048, &listener);
    ASSERT_EQ(udp.OpenBound(ip.c_str(), 32000, nullptr, 0), 0);
    // No peer is known yet, so this datagram stays queued until the first sender's address
    // arrives.
    ASSERT_EQ(udp.SendTo(0, MakeBuffer("queued early")), 0);
    UdpPeer first(ip), second(ip);
    ASSERT_TRUE(first.SendTo(ip, 32000, "hello"));
    EXPECT_EQ(first.Receive(), "queued early");
    ASSERT_TRUE(listener.WaitReceived(5));
    ASSERT_TRUE(second.SendTo(ip, 32000, "other"));
    // The total of 10 is "hello" plus "other": the second sender's data is still delivered, but
    // replies keep going to the first.
    ASSERT_TRUE(listener.WaitReceived(10));
    ASSERT_EQ(udp.SendTo(0, MakeBuffer("again")), 0);
    EXPECT_EQ(first.Receive(), "again");
    EXPECT_EQ(ntohs(udp.GetRemotePort()), first.port);
}

TEST_F(UdpTest, QueueLimitAndSendDoneForEveryDatagram)
{
    UdpPeer peer(ip);
    TPUDPClient udp(engine.get(), 2048, &listener);
    ASSERT_EQ(udp.OpenBound(ip.c_str(), 32001, ip.c_str(), peer.port), 0);
    {
        // While the worker is held the queue cannot drain. Ids 0 to 1000 make 1001 accepted
        // datagrams, and the next send gets -3 whatever its id. The scope must end before the wait
        // for send reports.
        WorkerHold hold(engine.get(), udp.GetWorkerIndex());
        for (int i = 0; i <= 1000; ++i)
            ASSERT_EQ(udp.SendTo(i % 2 ? -1 : i, MakeBuffer("d")), 0) << i;
        EXPECT_EQ(udp.SendTo(0, MakeBuffer("d")), -3);
        EXPECT_EQ(udp.SendTo(-1, MakeBuffer("d")), -3);
    }
    ASSERT_TRUE(listener.WaitSendDone(1001));
    std::vector<int> ids = listener.SendDoneIds();
    ASSERT_EQ(ids.size(), 1001u);
    for (int i = 0; i <= 1000; ++i)
        EXPECT_EQ(ids[static_cast<size_t>(i)], i % 2 ? -1 : i);
}

TEST_F(UdpTest, EveryDatagramIsFramedOnItsOwn)
{
    // A framing listener that keeps an incomplete tail, as the discovery responder does.
    std::vector<std::string> messages;
    std::mutex mutex;
    // Takes out whole messages, moves the leftover to the front and returns its size. The first
    // datagram has 45 bytes: 35 form a message and 10 are kept.
    listener.onData = [&](char* buffer, int bytes) {
        int at = 0;
        while (bytes - at >= 32) {
            uint32_t body = getU32(reinterpret_cast<uint8_t*>(buffer + at + 4));
            if (bytes - at < 32 + static_cast<int>(body))
                break;
            std::lock_guard<std::mutex> lock(mutex);
            messages.emplace_back(buffer + at, 32 + body);
            at += 32 + static_cast<int>(body);
        }
        memmove(buffer, buffer + at, static_cast<size_t>(bytes - at));
        return bytes - at;
    };
    TPUDPClient udp(engine.get(), 4096, &listener);
    ASSERT_EQ(udp.OpenBound(ip.c_str(), 32002, nullptr, 0), 0);
    UdpPeer peer(ip);
    std::string first = Message(0xA3, "one");
    std::string second = Message(0xA3, "two");
    ASSERT_TRUE(peer.SendTo(ip, 32002, first + second.substr(0, 10)));
    ASSERT_TRUE(peer.SendTo(ip, 32002, second));
    // The listener counts a call before it runs `onData`: wait for the framing as well.
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return listener.DataCalls() == 2 && messages.size() >= 2;
    }));
    std::vector<std::string> datagrams = listener.Datagrams();
    EXPECT_EQ(datagrams[1], second); // nothing of the first datagram in front of it
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(messages, (std::vector<std::string>{first, second}));
}

TEST_F(UdpTest, BroadcastSocketBindsAnyAndSendsToBroadcastAddress)
{
    // Wildcard binds cannot be kept apart by the fixture's address, so the port varies by process:
    // pid 65001 gives 45001.
    int port = 40000 + static_cast<int>(getpid() % 20000);
    TPMulticastClient defaults(engine.get(), 4096, &listener);
    ASSERT_EQ(defaults.Open("0.0.0.0", port), 0);
    EXPECT_EQ(defaults.GetRemoteAddress(), htonl(INADDR_BROADCAST));
    EXPECT_EQ(ntohs(defaults.GetRemotePort()), port);
    EXPECT_EQ(defaults.GetLocalAddress(), htonl(INADDR_ANY));
    EXPECT_EQ(ntohs(defaults.GetLocalPort()), port);
    defaults.Close();

    // A separate listener, so the byte and send counts below cover the responder alone.
    RecordingListener own;
    TPMulticastClient responder(engine.get(), 4096, &own);
    ASSERT_EQ(responder.SetBroadcastAddress("127.255.255.255"), 0);
    ASSERT_EQ(responder.Open("0.0.0.0", port), 0);
    // Shares the responder's port, so one broadcast reaches both sockets.
    UdpPeer listenerPeer("0.0.0.0", port, /*reuse*/ true);
    ASSERT_EQ(responder.SendTo(0, MakeBuffer("reply")), 0);
    EXPECT_EQ(listenerPeer.Receive(), "reply");
    ASSERT_TRUE(own.WaitReceived(5)); // it hears its own broadcast
    EXPECT_EQ(own.Received(), "reply");
    ASSERT_TRUE(own.WaitSendDone(1));

    // Port 0 is refused here, whereas OpenBound takes it as a request to choose a port.
    TPMulticastClient bad(engine.get(), 4096, &listener);
    EXPECT_EQ(bad.Open("0.0.0.0", 0), -1);
    EXPECT_EQ(bad.GetSocket(), INVALID_SOCKET);
    EXPECT_EQ(bad.SetBroadcastAddress("nonsense"), -1);
}

TEST_F(UdpTest, OpenFailuresLeaveNoSocket)
{
    UdpPeer squatter(ip, 32003);
    // The causes in turn: port already held, local address not on this host, remote text that is
    // no address. In the last row the local side is usable, yet no socket may remain.
    struct Row {
        const char* local;
        int port;
        const char* remote;
    } rows[] = {{ip.c_str(), 32003, "127.0.0.1"}, {"192.0.2.1", 32004, "127.0.0.1"}, {ip.c_str(), 32005, "bogus"}};
    for (const Row& row : rows) {
        TPUDPClient udp(engine.get(), 2048, &listener);
        EXPECT_EQ(udp.OpenBound(row.local, row.port, row.remote, 9), -1) << row.local << ":" << row.port;
        EXPECT_EQ(udp.GetSocket(), INVALID_SOCKET);
    }
}
