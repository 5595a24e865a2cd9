/*
 * Pins down what a TCP connection promises its owner: the results of Send() in each state, order
 * and completion reports, queue and receive limits, back-pressure, time-outs, heartbeats, outgoing
 * connects and writes made on the sender's thread. Incoming data runs from a blocking peer through
 * a worker to a recording listener; outgoing data runs from Send() through the queue to the peer.
 * Where queue lengths matter, a WorkerHold stops the worker that would drain them. Where time
 * matters, a FakeClock is moved and OnTimer() is called by hand, so no test waits for real
 * time-outs.
 */
#include "NetTestSupport.h"

#include "net/TPTCPClient.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace nettest;
using NET_TOOL::TPTCPClient;

namespace {

// One adopted connection over loopback TCP with a blocking peer.
class TcpConnectionTest : public ::testing::Test {
protected:
    // A failed ASSERT in here skips the test body, so the tests may use `connection` without
    // checking it. The fixture owns both the connection and the peer.
    void SetUp() override
    {
        ASSERT_TRUE(fixture.Listen());
        peer = fixture.ConnectPeer();
        ASSERT_GE(peer, 0);
        connection = fixture.Connection(0);
    }
    TcpServerFixture fixture{1};
    int peer = -1;
    TPTCPClient* connection = nullptr;
};

} // namespace

TEST(TPTCPClientBasics, SendWithoutConnectionIsNotConnected)
{
    RecordingListener listener;
    TPTCPClient never(nullptr, 1024, &listener);
    // Without a socket the buffer is refused before it is queued, and the missing engine is never
    // needed.
    EXPECT_EQ(never.Send(0, MakeBuffer("abc")), -2);
    EXPECT_EQ(never.GetSendQueueLength(), 0);
}

TEST_F(TcpConnectionTest, PeerCloseReportsOnceThenSendIsNotConnected)
{
    close(peer);
    ASSERT_TRUE(WaitUntil([&] { return fixture.listener.Disconnects() == 1; }));
    EXPECT_EQ(connection->Send(0, MakeBuffer("late")), -2);
    // The last receive was stamped on the real clock, and the fake one starts far ahead of it, so
    // this tick sees a silence well beyond any time-out.
    FakeClock clock;
    clock.Advance(120000);
    connection->OnTimer(); // a time-out after the close reports nothing more
    EXPECT_EQ(fixture.listener.Disconnects(), 1);
}

TEST_F(TcpConnectionTest, QueueLimitWithWorkerHeld)
{
    std::string expected;
    {
        // With the worker stuck, nothing leaves the queue and the lengths below are exact.
        WorkerHold hold(fixture.engine, connection->GetWorkerIndex());
        // Makes 1001 sends, not 1000: a buffer is refused when more than 1000 are waiting, so the
        // one that finds exactly 1000 still gets in and the next gets -3.
        for (int i = 0; i <= 1000; ++i) {
            ASSERT_EQ(connection->Send(i, MakeBuffer("a")), 0) << i;
            expected += 'a';
        }
        EXPECT_EQ(connection->GetSendQueueLength(), 1001);
        EXPECT_EQ(connection->Send(0, MakeBuffer("b")), -3);
        EXPECT_EQ(connection->Send(7, MakeBuffer("b")), -3);
        EXPECT_EQ(connection->Send(-1, MakeBuffer("h")), 0); // heartbeats bypass the limit
        EXPECT_EQ(connection->Send(-1, MakeBuffer("h")), 0);
        expected += "hh";
        EXPECT_EQ(connection->GetSendQueueLength(), 1003);
        // A null buffer is reported as such even though the queue is over its limit.
        EXPECT_EQ(connection->Send(0, CRefPtr<CAutoBuffer>()), -1);
    }
    std::string got;
    // The hold ended with the block above, so the worker now writes the backlog, heartbeats last.
    ASSERT_TRUE(ReadExactly(peer, &got, expected.size()));
    EXPECT_EQ(got, expected);
    ASSERT_TRUE(fixture.listener.WaitSendDone(1001));
    std::vector<int> ids = fixture.listener.SendDoneIds();
    ASSERT_EQ(ids.size(), 1001u); // none for the heartbeats
    // The reports have to come in the order of sending, with the ids given to Send().
    for (int i = 0; i <= 1000; ++i)
        EXPECT_EQ(ids[static_cast<size_t>(i)], i);
    // Polled, because the peer can have the last byte before the worker has taken its buffer off
    // the queue.
    EXPECT_TRUE(WaitUntil([&] { return connection->GetSendQueueLength() == 0; }));
}

TEST(TPTCPClientStream, RandomBuffersReachSlowPeerInOrder)
{
    TcpServerFixture fixture(1, /*sendBuffer*/ 4096, /*recvBuffer*/ 4096);
    ASSERT_TRUE(fixture.Listen());
    int peer = fixture.ConnectPeer(/*receiveBuffer*/ 4096);
    ASSERT_GE(peer, 0);
    TPTCPClient* connection = fixture.Connection(0);

    constexpr int kBuffers = 5000;
    // A fixed seed gives the same sizes and bytes on each run, so a failure can be repeated.
    std::mt19937 random(12345);
    std::vector<std::string> buffers;
    size_t total = 0;
    for (int i = 0; i < kBuffers; ++i) {
        // Sizes run from 1 to 6000 bytes, on both sides of the 4096 asked for as socket buffer, so
        // some buffers go out in pieces and others can share a write.
        std::string b(1 + random() % 6000, '\0');
        for (char& c : b)
            c = static_cast<char>(random());
        total += b.size();
        buffers.push_back(std::move(b));
    }
    std::string received;
    std::thread reader([&] {
        // Reads in pieces of 700 bytes, which line up with neither the buffers nor the socket
        // sizes.
        char chunk[700];
        while (received.size() < total) {
            ssize_t n = recv(peer, chunk, sizeof chunk, 0);
            // The peer socket has a receive time-out, so a stalled connection ends this thread and
            // shows up as a short total.
            if (n <= 0)
                break;
            received.append(chunk, static_cast<size_t>(n));
        }
    });
    for (int i = 0; i < kBuffers; ++i) {
        int result;
        // A full queue means that more than 1000 sends are unfinished, so i is at least 1001 here
        // and the subtraction cannot go below zero. At i = 2000 it waits for 1100 reports, which
        // leaves at most 900 buffers outstanding before the retry.
        while ((result = connection->Send(i, MakeBuffer(buffers[static_cast<size_t>(i)]))) == -3)
            fixture.listener.WaitSendDone(static_cast<size_t>(i) - 900);
        ASSERT_EQ(result, 0);
    }
    reader.join();
    ASSERT_EQ(received.size(), total);
    std::string expected;
    expected.reserve(total);
    for (const auto& b : buffers)
        expected += b;
    // Compared as a bool, because EXPECT_EQ would print megabytes of random bytes on a mismatch.
    EXPECT_TRUE(received == expected);
    ASSERT_TRUE(fixture.listener.WaitSendDone(kBuffers));
}

TEST_F(TcpConnectionTest, PeerResetWithDataQueuedIsSurvived)
{
    // Twenty buffers of 1 MiB are far more than the sockets hold while the peer does not read, so
    // plenty is still queued when the reset comes.
    std::string big(1 << 20, 'x');
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(connection->Send(0, MakeBuffer(big)), 0);
    // Lingering for 0 seconds makes close() drop the connection with a reset instead of the normal
    // end of stream.
    linger abort{1, 0};
    setsockopt(peer, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    close(peer);
    ASSERT_TRUE(WaitUntil([&] { return fixture.listener.Disconnects() == 1; }));
    EXPECT_EQ(connection->Send(0, MakeBuffer("after")), -2);
    // The disconnect has been reported already; Close() must still empty the queue, and must not
    // report again.
    connection->Close();
    EXPECT_EQ(connection->GetSendQueueLength(), 0);
    EXPECT_EQ(fixture.listener.Disconnects(), 1);
}

TEST(TPTCPClientStream, CloseFreesQueuedBuffersSharedOnesLiveOn)
{
    // Small socket buffers and a peer that does not read keep the buffers queued.
    TcpServerFixture fixture(1, 4096, 4096);
    ASSERT_TRUE(fixture.Listen());
    ASSERT_GE(fixture.ConnectPeer(4096), 0);
    ASSERT_GE(fixture.ConnectPeer(4096), 0);
    CRefPtr<CAutoBuffer> shared = MakeBuffer(std::string(1 << 20, 's'));
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(fixture.Connection(0)->Send(0, shared), 0);
    ASSERT_EQ(fixture.Connection(1)->Send(0, shared), 0);
    // One reference is held here, three by the first connection's queue and one by the second's.
    // That works because no 1 MiB buffer can be completely sent into sockets this small, so none
    // has been given up yet.
    EXPECT_EQ(shared->RefCount(), 5);
    fixture.Connection(0)->Close();
    // The closed connection returned its three references; this variable and the other connection
    // keep theirs.
    EXPECT_EQ(shared->RefCount(), 2);
    EXPECT_EQ(fixture.Connection(0)->GetSendQueueLength(), 0);
    // Buffers dropped by a close are not reported as sent.
    EXPECT_TRUE(fixture.listener.SendDoneIds().empty());
}

TEST_F(TcpConnectionTest, FullReceiveBufferDropsInsteadOfReadingAsClose)
{
    // A listener that keeps everything: the transport drops the full buffer and goes on.
    fixture.listener.onData = [](char*, int bytes) { return bytes; };
    // 100 bytes more than the fixture's receive buffer of 102400, so the listener fills it while
    // data is still waiting.
    std::string chunk(102400 + 100, 'k');
    ASSERT_TRUE(WriteAll(peer, chunk));
    ASSERT_TRUE(fixture.listener.WaitReceived(102400 + 100));
    // A receive into a buffer with no room left returns 0, which looks just like the peer closing.
    // Dropping the full buffer is what keeps the two apart.
    EXPECT_EQ(fixture.listener.Disconnects(), 0);
    EXPECT_TRUE(connection->IsConnected());
}

TEST_F(TcpConnectionTest, ListenerResultOutsideBufferIsClamped)
{
    std::vector<int> seen;
    std::mutex mutex;
    int calls = 0;
    fixture.listener.onData = [&](char*, int bytes) {
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back(bytes);
        // A listener returns how many bytes to keep. The first call claims 503 of 3, which is cut
        // to 3, so the next call sees "abcde"; its -7 counts as 0, and the third call sees just
        // "f".
        return ++calls == 1 ? bytes + 500 : -7;
    };
    ASSERT_TRUE(WriteAll(peer, "abc"));
    // Each message has to be delivered before the next is written, or TCP could merge them and
    // change the sizes seen.
    ASSERT_TRUE(fixture.listener.WaitReceived(3));
    ASSERT_TRUE(WriteAll(peer, "de"));
    ASSERT_TRUE(WaitUntil([&] { return fixture.listener.DataCalls() == 2; }));
    ASSERT_TRUE(WriteAll(peer, "f"));
    ASSERT_TRUE(WaitUntil([&] { return fixture.listener.DataCalls() == 3; }));
    // The vector is filled on the worker, so it is read under the same lock.
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(seen, (std::vector<int>{3, 5, 1})); // kept 3 (clamped), then kept 0
}

// A peer that pipelines requests without reading: the connection stops reading while
// its replies are backed up, so every request is answered, in order, with the queued
// bytes bounded; the requests kept meanwhile are handed over again when it drains.
TEST_F(TcpConnectionTest, BackPressureAnswersEveryPipelinedRequestInOrder)
{
    constexpr int kRequests = 2000;
    constexpr size_t kReplyBytes = 16384; // the byte bound comes before the item bound
    std::atomic<int64_t> maxHeld{0};
    std::atomic<int> answered{0};
    // Treats each 4 bytes as one request and echoes its index at the head of the reply. It stops
    // early when the connection is backed up and leaves the remaining requests for a later call.
    fixture.listener.onData = [&](char* buffer, int bytes) {
        int offset = 0;
        while (bytes - offset >= 4 && !connection->IsSendBackedUp()) {
            uint32_t index;
            std::memcpy(&index, buffer + offset, 4);
            std::string reply(kReplyBytes, static_cast<char>('a' + index % 26));
            std::memcpy(reply.data(), &index, 4);
            EXPECT_EQ(connection->Send(0, MakeBuffer(reply)), 0);
            maxHeld.store(std::max(maxHeld.load(), connection->GetHeldBytes()));
            ++answered;
            offset += 4;
        }
        // Kept bytes have to sit at the front of the buffer, so the unanswered requests are moved
        // there before their number is returned.
        std::memmove(buffer, buffer + offset, static_cast<size_t>(bytes - offset));
        return bytes - offset;
    };
    std::string requests;
    for (uint32_t i = 0; i < kRequests; ++i)
        requests.append(reinterpret_cast<const char*>(&i), 4);
    // 2000 requests are 8000 bytes, which fit easily into the receive buffer, so nothing is
    // dropped for lack of room.
    ASSERT_TRUE(WriteAll(peer, requests));
    // Not reading: the connection must stop at the bound, not answer (or drop) the rest.
    // The requests likely arrived in one receive: the rest is answered only if the kept
    // bytes are handed over again when the queue drains.
    ASSERT_TRUE(WaitUntil([&] { return answered.load() >= TPTCPClient::kHoldBytes / int64_t(kReplyBytes); }));
    // Time for a connection that ignores its bound to run on and answer everything, which the
    // check below would catch.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int whileBackedUp = answered.load();
    EXPECT_LT(whileBackedUp, kRequests);
    // Each reply read makes room, the queue drains, and the handler is called again with the
    // requests it kept. The echoed index shows that none was lost, repeated or moved.
    for (uint32_t i = 0; i < kRequests; ++i) {
        std::string reply;
        ASSERT_TRUE(ReadExactly(peer, &reply, kReplyBytes)) << i;
        uint32_t index;
        std::memcpy(&index, reply.data(), 4);
        ASSERT_EQ(index, i);
    }
    EXPECT_EQ(answered.load(), kRequests);
    // The handler checks the bound before a send and not after it, so the last reply may cross the
    // line by its own size.
    EXPECT_LE(maxHeld.load(), TPTCPClient::kHoldBytes + static_cast<int64_t>(kReplyBytes));
    EXPECT_TRUE(connection->IsConnected());
}

// Stream buffers (media) have their own congestion rule and never stop reading.
TEST_F(TcpConnectionTest, StreamBuffersDoNotHoldBackReading)
{
    {
        WorkerHold hold(fixture.engine, connection->GetWorkerIndex());
        // Ten items beyond the bound that would stop reading if these were replies.
        for (int i = 0; i < TPTCPClient::kHoldItems + 10; ++i)
            ASSERT_EQ(connection->SendStream(0, MakeBuffer("s")), 0);
        EXPECT_FALSE(connection->IsSendBackedUp());
        EXPECT_EQ(connection->GetHeldBytes(), 0);
        // A single one-byte reply counts at once, which shows that the zero above comes from the
        // kind of buffer and not from the held worker.
        ASSERT_EQ(connection->Send(0, MakeBuffer("r")), 0);
        EXPECT_EQ(connection->GetHeldBytes(), 1);
    }
    ASSERT_TRUE(WriteAll(peer, "req"));
    EXPECT_TRUE(fixture.listener.WaitReceived(3));
}

TEST(TPTCPClientReceiveBuffer, StartsSmallAndGrowsOnDemandOrWhenAsked)
{
    struct Row {
        const char* name;
        bool asked; // from inside OnData, as a login does: it grows once the call is over
    } rows[] = {{"on demand", false}, {"asked", true}};
    for (const Row& row : rows) {
        TcpServerFixture fixture(1);
        fixture.connectionInitialReceive = 64;
        ASSERT_TRUE(fixture.Listen());
        int peer = fixture.ConnectPeer();
        ASSERT_GE(peer, 0);
        TPTCPClient* connection = fixture.Connection(0);
        EXPECT_EQ(connection->ReceiveBufferCapacity(), 64) << row.name;
        std::atomic<int> largest{0};
        // Installed after the connection exists but before the peer writes, so the worker cannot
        // call the handler while it is being assigned.
        fixture.listener.onData = [&](char*, int bytes) {
            largest.store(std::max(largest.load(), bytes));
            if (row.asked) {
                connection->GrowReceiveBuffer();
                return 0;
            }
            return bytes < 200 ? bytes : 0; // kept whole: a 64-byte buffer must grow, not drop
        };
        // In the "asked" row 5 bytes fit into 64, so growth can come only from the request. In the
        // other row 200 bytes do not fit: the handler keeps each partial delivery until the grown
        // buffer shows it all 200 at once.
        ASSERT_TRUE(WriteAll(peer, std::string(row.asked ? 5 : 200, 'g')));
        EXPECT_TRUE(WaitUntil([&] {
            return connection->ReceiveBufferCapacity() == 102400 && largest.load() == (row.asked ? 5 : 200);
        })) << row.name;
    }
}

// Time-outs and heartbeats on the fake clock, with the worker held so that what a tick
// queues stays countable.
class TcpTimerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fixture.Listen());
        peer = fixture.ConnectPeer();
        ASSERT_GE(peer, 0);
        connection = fixture.Connection(0);
    }
    FakeClock clock; // before the connection: its receive tick comes from this clock
    TcpServerFixture fixture{1};
    int peer = -1;
    TPTCPClient* connection = nullptr;
};

TEST_F(TcpTimerTest, ReceiveTimeOutSchedule)
{
    struct Row {
        const char* name;
        bool checkOn;
        bool peerTalksEvery30s;
        int disconnectsAfter125s;
    } rows[] = {
        {"silent", true, false, 1},
        {"talks every 30 s", true, true, 0},
        {"check off", false, false, 0},
    };
    for (const Row& row : rows) {
        // Each row gets its own server, so a connection ended by one row cannot affect the next.
        TcpServerFixture local(1);
        ASSERT_TRUE(local.Listen());
        int p = local.ConnectPeer();
        ASSERT_GE(p, 0);
        TPTCPClient* c = local.Connection(0);
        c->SetRecvTimeoutCheck(row.checkOn ? 1 : 0);
        uint64_t start = clock.Now();
        int talked = 0;
        for (uint64_t t = 5000; t <= 125000; t += 5000) {
            clock.Set(start + t);
            // Speaks at 30, 60, 90 and 120 s, so the silence never grows past 30 s.
            if (row.peerTalksEvery30s && t % 30000 == 0) {
                ASSERT_TRUE(WriteAll(p, "k"));
                ++talked;
                // The receive has to be stamped with the current fake time before the tick below
                // looks at it.
                ASSERT_TRUE(local.listener.WaitReceived(static_cast<size_t>(talked)));
            }
            c->OnTimer();
            if (row.checkOn && !row.peerTalksEvery30s) {
                // The limit must be exceeded, not just reached: nothing happens at 60000, the tick
                // at 65000 reports, and the later ticks up to 125000 add nothing.
                EXPECT_EQ(local.listener.Disconnects(), t > 60000 ? 1 : 0) << row.name << " at " << t;
            }
        }
        EXPECT_EQ(local.listener.Disconnects(), row.disconnectsAfter125s) << row.name;
    }
}

TEST_F(TcpTimerTest, HeartbeatFirstTickThenEveryTenToFifteenSeconds)
{
    // Keeps the receive time-out out of the picture, as this peer never speaks.
    connection->SetRecvTimeoutCheck(0);
    connection->SetHeartbeat(MakeBuffer("H"), 10);
    WorkerHold hold(fixture.engine, connection->GetWorkerIndex());
    uint64_t start = clock.Now();
    std::vector<int> queuedAt;
    for (int t = 0; t <= 60000; t += 5000) {
        clock.Set(start + static_cast<uint64_t>(t));
        int before = connection->GetSendQueueLength();
        connection->OnTimer();
        if (connection->GetSendQueueLength() > before)
            queuedAt.push_back(t);
    }
    // The first tick sends at once. With a 10 s interval, the tick 10 s later has not exceeded it
    // yet, so the one at 15 s sends, and the pattern repeats from there.
    EXPECT_EQ(queuedAt, (std::vector<int>{0, 15000, 30000, 45000, 60000}));
}

TEST_F(TcpTimerTest, HeartbeatSetLaterGoesOutAtNextDueTick)
{
    connection->SetRecvTimeoutCheck(0);
    WorkerHold hold(fixture.engine, connection->GetWorkerIndex());
    uint64_t start = clock.Now();
    std::vector<int> queuedAt;
    for (int t = 0; t <= 35000; t += 5000) {
        clock.Set(start + static_cast<uint64_t>(t));
        // Set 5 s into an interval that began at 0. The tick at 10000 is exactly 10 s in and still
        // too early, so 15000 is the first to send.
        if (t == 5000)
            connection->SetHeartbeat(MakeBuffer("H"), 10);
        int before = connection->GetSendQueueLength();
        connection->OnTimer();
        if (connection->GetSendQueueLength() > before)
            queuedAt.push_back(t);
    }
    // The first tick (no packet yet) still restarted the interval.
    EXPECT_EQ(queuedAt, (std::vector<int>{15000, 30000}));
}

TEST_F(TcpTimerTest, DeadlineEndsTheConnectionWhateverItReceives)
{
    // An absolute time on the fake clock, unlike the receive time-out, which restarts with each
    // byte.
    connection->SetDeadline(clock.Now() + 60000);
    uint64_t start = clock.Now();
    int talked = 0;
    for (uint64_t t = 5000; t <= 65000; t += 5000) {
        clock.Set(start + t);
        ASSERT_TRUE(WriteAll(peer, "k")); // activity that would keep the receive time-out off
        // Waiting for the byte first makes sure that the connection counts as active at this tick,
        // so an end at 65000 can come only from the deadline.
        ASSERT_TRUE(fixture.listener.WaitReceived(static_cast<size_t>(++talked)));
        connection->OnTimer();
        EXPECT_EQ(fixture.listener.Disconnects(), t > 60000 ? 1 : 0) << t;
    }
    connection->SetDeadline(0);
}

TEST_F(TcpTimerTest, TimeOutTickSendsNoHeartbeatAndPeerCloseAndTimeOutReportOnce)
{
    connection->SetHeartbeat(MakeBuffer("H"), 10);
    {
        WorkerHold hold(fixture.engine, connection->GetWorkerIndex());
        connection->OnTimer(); // first tick: heartbeat queued
        EXPECT_EQ(connection->GetSendQueueLength(), 1);
        // Past the receive limit and past the heartbeat interval at once: the time-out wins and
        // the queue stays at the one heartbeat from the first tick.
        clock.Advance(60001);
        connection->OnTimer(); // time-out: no heartbeat
        EXPECT_EQ(connection->GetSendQueueLength(), 1);
        // The worker is still held, so this report was made by the OnTimer() call itself, on this
        // thread.
        EXPECT_EQ(fixture.listener.Disconnects(), 1);
    }
    // Adds a peer close and one more expired interval, two further reasons to report, and the
    // count must not move.
    close(peer);
    clock.Advance(60001);
    connection->OnTimer();
    EXPECT_EQ(fixture.listener.Disconnects(), 1);
}

TEST(TPTCPClientConnect, ConnectsOutAndExchangesData)
{
    TcpServerFixture fixture(1);
    ASSERT_TRUE(fixture.Listen());
    RecordingListener listener;
    // Runs on the fixture's engine and is declared after the fixture, so it is gone before that
    // engine is destroyed.
    TPTCPClient client(fixture.engine, 4096, &listener);
    ASSERT_EQ(client.Connect(fixture.ip.c_str(), fixture.port, 5000), 0);
    // The system can complete a connect before the server has accepted it, so success on this side
    // does not mean that Connection(0) exists yet.
    ASSERT_TRUE(WaitUntil([&] { return fixture.ConnectionCount() == 1; }));
    ASSERT_EQ(client.Send(3, MakeBuffer("hello")), 0);
    ASSERT_TRUE(fixture.listener.WaitReceived(5));
    EXPECT_EQ(fixture.listener.Received(), "hello");
    ASSERT_EQ(fixture.Connection(0)->Send(0, MakeBuffer("world")), 0);
    ASSERT_TRUE(listener.WaitReceived(5));
    EXPECT_EQ(listener.Received(), "world");
    EXPECT_EQ(listener.SendDoneIds(), (std::vector<int>{3}));
    client.Close();
    ASSERT_TRUE(WaitUntil([&] { return fixture.listener.Disconnects() == 1; }));
}

TEST(TPTCPClientConnect, FailuresLeaveNoSocket)
{
    TcpServerFixture fixture(1);
    std::string ip = NextLoopbackAddress(); // nobody listens there
    RecordingListener listener;
    // A port without a listener, a null address, text that is no address, and ports below and
    // above the valid range all end in the same -1.
    struct Row {
        const char* ip;
        int port;
    } rows[] = {{ip.c_str(), 31999}, {nullptr, 31999}, {"not an address", 31999}, {ip.c_str(), 0}, {ip.c_str(), 70000}};
    for (const Row& row : rows) {
        TPTCPClient client(fixture.engine, 4096, &listener);
        EXPECT_EQ(client.Connect(row.ip, row.port, 2000), -1) << (row.ip ? row.ip : "null") << ":" << row.port;
        EXPECT_EQ(client.GetSocket(), INVALID_SOCKET);
    }
    // The local address is from a block reserved for documentation, so binding to it fails before
    // the remote side matters.
    TPTCPClient bound(fixture.engine, 4096, &listener);
    EXPECT_EQ(bound.ConnectTo("192.0.2.1", 31998, ip.c_str(), 31999, 2000), -1); // local address not ours
}

namespace {

// A connection on an engine of one worker, its peer a blocking socket-pair end.
struct PairedConnection {
    // The engine has to be built before the connection that takes it, which rests on the order in
    // which the members are declared.
    explicit PairedConnection(bool directWrite) : engine(TPEngineCreate(1)), connection(engine, 4096, &listener)
    {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        peer = fds[1];
        timeval wait{10, 0}; // a broken test fails instead of hanging
        setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        // The adopted end is switched to non-blocking by itself. The peer keeps blocking, so its
        // reads wait for data up to the time-out set above.
        const int flags = fcntl(fds[0], F_GETFL);
        fcntl(fds[0], F_SETFL, flags | O_NONBLOCK);
        connection.SetDirectWrite(directWrite);
        EXPECT_EQ(connection.AttachSocket(fds[0], "127.0.0.1", 1), 0);
    }
    ~PairedConnection()
    {
        // The connection member is destroyed after this body, when the engine is already gone, so
        // it has to leave its worker here.
        connection.Close();
        close(peer);
        TPEngineDestroy(engine);
    }
    // One message: "<i>:" of its own, then `body` bytes of the shared buffer from 1 on.
    int SendPart(int i, const CRefPtr<CAutoBuffer>& shared, std::string* expected)
    {
        TPSendItem item;
        item.buffer = MakeBuffer(std::to_string(i) + ":");
        // The head is the item's own buffer and the body a slice of the shared one. Starting at 1
        // skips its first byte: for i = 7 and "#shared payload" the peer gets "7:shared payload".
        item.headLength = uint32_t(item.buffer->GetSize());
        item.body = shared;
        item.bodyOffset = 1;
        item.bodyLength = uint32_t(shared->GetSize() - 1);
        *expected += std::to_string(i) + ":" + std::string(reinterpret_cast<char*>(shared->GetData()) + 1, item.bodyLength);
        int queued = 0;
        const int result = connection.SendStreamParts(5, &item, 1, &queued);
        // An accepted item counts as queued even if it was written at once; a refused one does not
        // count.
        EXPECT_EQ(queued, result == 0 ? 1 : 0);
        return result;
    }
    // The same bytes as one whole message (a reply).
    int SendWhole(int i, const CRefPtr<CAutoBuffer>& shared, std::string* expected)
    {
        const std::string bytes =
            std::to_string(i) + ":" + std::string(reinterpret_cast<char*>(shared->GetData()) + 1, shared->GetSize() - 1);
        *expected += bytes;
        return connection.Send(5, MakeBuffer(bytes));
    }
    TPEngine* engine;
    RecordingListener listener;
    TPTCPClient connection;
    int peer = -1;
};

} // namespace

TEST(TPTCPClientStream, DirectWritesGoOutFromTheSenderWithoutWakingTheWorker)
{
    const CRefPtr<CAutoBuffer> shared = MakeBuffer("#shared payload");
    // Runs both ways of writing with both kinds of message, since each must give the same bytes
    // and reports whichever thread writes.
    for (auto [direct, stream] : {std::pair{true, true}, {true, false}, {false, true}, {false, false}}) {
        SCOPED_TRACE(std::string(direct ? "direct" : "queued") + (stream ? " stream parts" : " replies"));
        PairedConnection paired(direct);
        // Let the attach's own wake-up pass.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const uint64_t passes = paired.engine->PassCount();
        std::string expected, got;
        for (int i = 0; i < 100; ++i) {
            std::string before = expected;
            ASSERT_EQ(stream ? paired.SendPart(i, shared, &expected) : paired.SendWhole(i, shared, &expected), 0);
            std::string one;
            // Reading each message before the next is sent keeps the socket empty, so a direct
            // write never has to leave a rest to the worker.
            ASSERT_TRUE(ReadExactly(paired.peer, &one, expected.size() - before.size()));
            got += one;
        }
        EXPECT_EQ(got, expected);
        EXPECT_TRUE(paired.listener.WaitSendDone(100));
        // Each message is reported once with its id, whether the sender or the worker wrote it.
        EXPECT_EQ(paired.listener.SendDoneIds(), std::vector<int>(100, 5));
        // The bounds are loose on purpose: a direct run may see a stray pass or two, and a queued
        // one needs at least one pass for every two of its 100 messages.
        const uint64_t woke = paired.engine->PassCount() - passes;
        if (direct)
            EXPECT_LE(woke, 2u) << "the sender wrote every message itself";
        else
            EXPECT_GE(woke, 50u) << "every message woke the worker";
    }
}

TEST(TPTCPClientStream, DirectWriteLeavesWhatTheSocketCannotTakeToTheWorkerInOrder)
{
    PairedConnection paired(true);
    // Far more than a socket pair holds: most of it waits for the worker. Replies and
    // stream parts take turns and keep their order.
    const CRefPtr<CAutoBuffer> shared = MakeBuffer("#" + std::string(300000, 'x'));
    std::string expected;
    // Nobody reads during this loop. About 6 MB go in, so the socket fills early and the rest has
    // to queue behind the partly written message. A later message that went out directly would
    // overtake it.
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(i % 2 ? paired.SendWhole(i, shared, &expected) : paired.SendPart(i, shared, &expected), 0);
    EXPECT_GT(paired.connection.GetHeldBytes(), 0) << "a reply that waits holds back reading";
    std::string got;
    ASSERT_TRUE(ReadExactly(paired.peer, &got, expected.size()));
    EXPECT_TRUE(got == expected);
    // The peer can have all the bytes a moment before the worker updates its queue, so the length
    // is polled.
    EXPECT_TRUE(WaitUntil([&] { return paired.connection.GetSendQueueLength() == 0; }));
    EXPECT_EQ(paired.connection.GetHeldBytes(), 0);
}
