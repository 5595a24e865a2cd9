#include "NetTestSupport.h"

#include "net/TPTCPServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <fstream>
#include <sstream>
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

namespace {

// The kernel's count of connections dropped because a listen queue was full (all
// listeners of the machine).
long ListenOverflows()
{
    std::ifstream in("/proc/net/netstat");
    std::string names, values;
    while (std::getline(in, names) && std::getline(in, values)) {
        if (names.rfind("TcpExt:", 0) != 0)
            continue;
        std::istringstream n(names), v(values);
        std::string name, value;
        while (n >> name && v >> value)
            if (name == "ListenOverflows")
                return std::stol(value);
    }
    return -1;
}

int ConnectNonBlocking(const std::string& ip, int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, ip.c_str(), &to.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS) {
        close(fd);
        return -1;
    }
    return fd;
}

bool WriteByte(int fd, char c)
{
    return write(fd, &c, 1) == 1;
}

char ReadByte(int fd)
{
    char c = 0;
    return read(fd, &c, 1) == 1 ? c : 0;
}

} // namespace

TEST(TPTCPServer, BurstOfConnectsIsAcceptedWithoutListenQueueOverflow)
{
    TcpServerFixture fixture(2);
    ASSERT_TRUE(fixture.Listen());
    const long before = ListenOverflows();
    ASSERT_GE(before, 0);
    constexpr size_t kBurst = 500;
    std::vector<int> peers;
    for (size_t i = 0; i < kBurst; ++i) {
        int fd = ConnectNonBlocking(fixture.ip, fixture.port);
        ASSERT_GE(fd, 0);
        peers.push_back(fd);
    }
    EXPECT_TRUE(WaitUntil([&] { return fixture.ConnectionCount() == kBurst; }));
    // Every SYN found room in the queue; with a small backlog hundreds are dropped here
    // and their clients retry a second or more later.
    EXPECT_EQ(ListenOverflows(), before);
    for (int fd : peers)
        close(fd);
}

// Out of descriptors, a pending connection is refused at once instead of waiting in the
// backlog; once descriptors are free the listener accepts again. The server runs in a
// child process, so lowering its descriptor limit touches nothing of the test runner.
TEST(TPTCPServer, OutOfDescriptorsRefusesAtOnceAndRecovers)
{
#ifdef TW_UBSAN_VPTR
    // With no descriptor left, UBSan cannot check a dynamic type and reports a false
    // "invalid vptr"; the ThreadSanitizer run covers this test.
    GTEST_SKIP() << "descriptor exhaustion confuses UBSan's vptr check";
#endif
    const std::string ip = NextLoopbackAddress();
    const int port = 31030;
    int toChild[2], toParent[2];
    ASSERT_EQ(pipe2(toChild, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(toParent, O_CLOEXEC), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child reports through the pipe and its exit status only.
        int refusedLines = 0;
        std::mutex mutex;
        SetDebugCapture([&](const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex);
            if (line.find("out of descriptors") != std::string::npos)
                ++refusedLines;
        });
        int code = 0;
        {
            TcpServerFixture fixture(1);
            fixture.ip = ip;
            if (!fixture.Listen(port))
                _exit(2);
            rlimit saved{};
            getrlimit(RLIMIT_NOFILE, &saved);
            int base = open("/dev/null", O_RDONLY | O_CLOEXEC);
            std::vector<int> filler;
            rlimit low = saved;
            low.rlim_cur = static_cast<rlim_t>(base + 1);
            setrlimit(RLIMIT_NOFILE, &low);
            for (int fd; (fd = dup(base)) >= 0;)
                filler.push_back(fd);
            WriteByte(toParent[1], 'R');
            if (ReadByte(toChild[0]) != 'F')
                _exit(3);
            size_t whileOut = fixture.ConnectionCount();
            for (int fd : filler)
                close(fd);
            close(base);
            setrlimit(RLIMIT_NOFILE, &saved);
            WriteByte(toParent[1], 'D');
            if (ReadByte(toChild[0]) != 'Q')
                _exit(4);
            std::lock_guard<std::mutex> lock(mutex);
            if (whileOut != 0)
                code = 5;
            else if (fixture.ConnectionCount() != 1)
                code = 6;
            else if (refusedLines != 1) // three refusals in well under a second: one line
                code = 7;
        }
        SetDebugCapture(nullptr);
        _exit(code);
    }
    ASSERT_EQ(ReadByte(toParent[0]), 'R');
    for (int attempt = 0; attempt < 3; ++attempt) {
        int peer = ConnectBlocking(ip, port);
        ASSERT_GE(peer, 0) << attempt;
        char byte;
        errno = 0;
        // Refused: a reset (or an end) right away; a hang would end in the receive
        // time-out with EAGAIN.
        EXPECT_LE(recv(peer, &byte, 1, 0), 0) << attempt;
        EXPECT_NE(errno, EAGAIN) << attempt;
        close(peer);
    }
    ASSERT_TRUE(WriteByte(toChild[1], 'F'));
    ASSERT_EQ(ReadByte(toParent[0]), 'D');
    int peer = ConnectBlocking(ip, port);
    ASSERT_GE(peer, 0);
    timeval shortWait{0, 300000};
    setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &shortWait, sizeof shortWait);
    char byte;
    // Accepted and kept open: nothing to read, no end.
    EXPECT_EQ(recv(peer, &byte, 1, 0), -1);
    EXPECT_EQ(errno, EAGAIN);
    ASSERT_TRUE(WriteByte(toChild[1], 'Q'));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(peer);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]})
        close(fd);
}
