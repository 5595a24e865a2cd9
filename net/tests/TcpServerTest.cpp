#include "NetTestSupport.h"

#include "net/TPTCPServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include "tools/DebugOutput.h"

using namespace nettest;
using NET_TOOL::TPTCPServer;

TEST(TPTCPServer, ListenFailuresLeaveNoSocket)
{
    TcpServerFixture fixture(1);
    ASSERT_TRUE(fixture.Listen(31010)); // makes 31010 a port in use
    struct Row {
        const char* ip;
        int port;
        const char* why;
    } rows[] = {
        {fixture.ip.c_str(), 0, "port 0"},
        {fixture.ip.c_str(), 65536, "port above 65535"},
        {fixture.ip.c_str(), -5, "negative port"},
        {"192.0.2.1", 31011, "address not on this host"},
        {"bogus", 31011, "not an address"},
        {fixture.ip.c_str(), 31010, "port in use"},
    };
    RecordingListener acceptor;
    for (const Row& row : rows) {
        TPTCPServer server(fixture.engine, &acceptor);
        EXPECT_EQ(server.Listen(row.ip, row.port), -1) << row.why;
        EXPECT_EQ(server.GetSocket(), INVALID_SOCKET) << row.why;
    }
}

TEST(TPTCPServer, AcceptedSocketsGetNoDelayAndPeerAddress)
{
    TcpServerFixture fixture(1);
    std::mutex mutex;
    std::vector<int> noDelay;
    std::vector<std::string> peers;
    auto adopt = fixture.acceptor.onAccept;
    fixture.acceptor.onAccept = [&](SOCKET socket, const char* ipText, int port) {
        int on = 0;
        socklen_t length = sizeof on;
        getsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, &length);
        {
            std::lock_guard<std::mutex> lock(mutex);
            noDelay.push_back(on);
            peers.push_back(ipText);
        }
        return adopt(socket, ipText, port);
    };
    ASSERT_TRUE(fixture.Listen());
    for (int i = 0; i < 3; ++i)
        ASSERT_GE(ConnectBlocking(fixture.ip, fixture.port), 0);
    ASSERT_TRUE(WaitUntil([&] { return fixture.ConnectionCount() == 3; }));
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(noDelay, (std::vector<int>{1, 1, 1}));
    for (const auto& peer : peers)
        EXPECT_EQ(peer, "127.0.0.1");
}

TEST(TPTCPServer, RejectedConnectionIsClosed)
{
    TcpServerFixture fixture(1);
    fixture.acceptor.onAccept = [](SOCKET, const char*, int) { return 1; };
    ASSERT_TRUE(fixture.Listen());
    int peer = ConnectBlocking(fixture.ip, fixture.port);
    ASSERT_GE(peer, 0);
    char byte;
    EXPECT_EQ(recv(peer, &byte, 1, 0), 0);
    close(peer);
}

TEST(TPTCPServer, CloseStopsAcceptsConnectionsKeepWorking)
{
    TcpServerFixture fixture(1);
    ASSERT_TRUE(fixture.Listen());
    int peer = fixture.ConnectPeer();
    ASSERT_GE(peer, 0);
    fixture.server->Close();
    EXPECT_EQ(ConnectBlocking(fixture.ip, fixture.port), -1);
    ASSERT_TRUE(WriteAll(peer, "still"));
    ASSERT_TRUE(fixture.listener.WaitReceived(5));
    ASSERT_EQ(fixture.Connection(0)->Send(0, MakeBuffer("here")), 0);
    std::string reply;
    ASSERT_TRUE(ReadExactly(peer, &reply, 4));
    EXPECT_EQ(reply, "here");
}

TEST(TPTCPServer, ListensAgainAtOnceAfterStopWithClients)
{
    std::string ip = NextLoopbackAddress();
    for (int round = 0; round < 2; ++round) {
        TcpServerFixture fixture(1);
        fixture.ip = ip;
        ASSERT_TRUE(fixture.Listen(31020)) << "round " << round;
        int peer = fixture.ConnectPeer();
        ASSERT_GE(peer, 0);
        ASSERT_TRUE(WriteAll(peer, "x"));
        ASSERT_TRUE(fixture.listener.WaitReceived(1));
        // The server side closes first, leaving its end in TIME_WAIT.
        fixture.Connection(0)->Close();
        char byte;
        EXPECT_EQ(recv(peer, &byte, 1, 0), 0);
    }
}

TEST(TPTCPServer, PausesAcceptsWhileOutOfDescriptors)
{
#ifdef TW_UBSAN_VPTR
    // With no descriptor left, UBSan cannot check a dynamic type and reports a false
    // "invalid vptr"; the ThreadSanitizer run covers this test.
    GTEST_SKIP() << "descriptor exhaustion confuses UBSan's vptr check";
#endif
    TcpServerFixture fixture(1);
    ASSERT_TRUE(fixture.Listen());
    std::mutex mutex;
    std::condition_variable changed;
    int pauses = 0;
    SetDebugCapture([&](const std::string& line) {
        if (line.find("pausing accepts") != std::string::npos) {
            std::lock_guard<std::mutex> lock(mutex);
            ++pauses;
            changed.notify_all();
        }
    });
    rlimit saved{};
    getrlimit(RLIMIT_NOFILE, &saved);
    int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int base = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(client, 0);
    ASSERT_GE(base, 0);

    // Use up every descriptor below a low limit; the connect itself needs none.
    rlimit low = saved;
    low.rlim_cur = static_cast<rlim_t>(std::max(client, base) + 1);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> filler;
    for (int fd; (fd = dup(base)) >= 0;)
        filler.push_back(fd);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(fixture.port));
    inet_pton(AF_INET, fixture.ip.c_str(), &to.sin_addr);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    bool paused;
    {
        std::unique_lock<std::mutex> lock(mutex);
        paused = changed.wait_for(lock, std::chrono::seconds(10), [&] { return pauses > 0; });
    }
    size_t acceptedWhileOut = fixture.ConnectionCount();
    for (int fd : filler)
        close(fd);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_TRUE(paused);
    EXPECT_EQ(acceptedWhileOut, 0u);
    // Accepts resume on their own once descriptors are free again.
    EXPECT_TRUE(WaitUntil([&] { return fixture.ConnectionCount() == 1; }));
    SetDebugCapture(nullptr);
    close(client);
    close(base);
}
