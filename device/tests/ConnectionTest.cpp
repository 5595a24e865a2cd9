/*
 * Drives a running device over real loopback sockets to check how it registers connections:
 * unbound after the accept, then a main connection by login or a sub-connection by sub-login to a
 * session. Tests compare what clients receive with the registry's counts. Since the device works
 * on its own threads, a test first reads a reply or waits for the end of a stream, and only then
 * trusts a count. Time-outs and heartbeats are driven by a fake clock plus explicit timer ticks;
 * advancing the clock alone triggers no check. One test uses the registry directly, with
 * connections that have no socket.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "DeviceTestSupport.h"
#include "device/connections/CDataCenter.h"
#include "device/transport/CTcpSocket.h"
#include "protocol/messages/CReqSubLogin.h"
#include "tools/ByteOrder.h"

namespace {

// The fake clock counts in milliseconds.
constexpr uint64_t kSecond = 1000;

// The session is echoed at byte 8 even on failure; only byte 14 tells the outcome, 0 for success
// and 1 for refusal.
Bytes SubLoginReply(uint32_t session, bool success)
{
    Bytes r(32, 0);
    r[0] = 0xF1;
    putU32(r.data() + 8, session);
    r[12] = 2;
    r[13] = 1;
    r[14] = success ? 0 : 1;
    return r;
}

// Sends a sub-login that must fail (the connection is not unbound) and returns every
// message up to and including its reply: a probe that shows what arrived before it.
std::vector<Bytes> ProbeMessages(DeviceClient& client)
{
    std::vector<Bytes> seen;
    // Session 0 is refused, and byte 13 carries the connection id plus one, so 100 asks for id 99.
    // The refusal changes nothing in the registry, which lets a test probe the same connection
    // again and again.
    Bytes m = RawMessage(0xF1);
    putU32(m.data() + 8, 0);
    m[13] = 100;
    if (!client.SendBytes(m))
        return seen;
    // Ten messages at most, so a connection that receives other messages without end cannot hang
    // the test. Without the probe's reply the list ends in some other command, or is empty, and
    // the callers' checks fail.
    for (int i = 0; i < 10; ++i) {
        Bytes r = client.ReadMessage();
        if (r.empty())
            break;
        seen.push_back(r);
        if (r[0] == 0xF1)
            break;
    }
    return seen;
}

// Reduces messages to their first bytes for comparison as a sequence. It needs non-empty messages,
// which ProbeMessages guarantees by stopping at an empty read.
std::vector<uint8_t> Commands(const std::vector<Bytes>& messages)
{
    std::vector<uint8_t> out;
    for (auto& m : messages)
        out.push_back(m[0]);
    return out;
}

} // namespace

class ConnectionTest : public DeviceTest {};

TEST_F(ConnectionTest, SubLoginAttachesAndIsAnsweredOnTheNewConnection)
{
    StartDevice();
    uint32_t session = 0;
    auto main = LoggedInClient(&session);
    std::vector<std::unique_ptr<DeviceClient>> subs;
    // Both encodings must give the same binary reply. The two requests use different connection
    // ids because both attach to one session, where an id can be held only once.
    for (bool textForm : {false, true}) {
        SCOPED_TRACE(textForm ? "text form" : "binary form");
        subs.push_back(Connect());
        DeviceClient* sub = subs.back().get();
        CReqSubLogin request;
        request.sessionId = session;
        request.connectionId = textForm ? 2 : 1; // binary: byte 13 = id + 1
        request.textForm = textForm;
        ASSERT_TRUE(sub->Send(request));
        EXPECT_EQ(sub->ReadMessage(), SubLoginReply(session, true));
    }
    auto counts = Counts();
    EXPECT_EQ(counts.users, 1u);
    EXPECT_EQ(counts.subs, 2u);
    EXPECT_EQ(counts.unbound, 0u);
}

TEST_F(ConnectionTest, FailedSubLoginGoesBackToTheRequesterOnly)
{
    StartDevice();
    uint32_t session = 0;
    auto main = LoggedInClient(&session);
    auto sub = Connect();
    ASSERT_EQ(sub->SubLogin(session, 1), SubLoginReply(session, true));

    // XOR with a non-zero constant always gives a number other than the real session. The second
    // case is refused for the id alone, since its session is valid and id 1 is held by sub.
    const struct {
        const char* name;
        uint32_t session;
        int connectionId;
    } cases[] = {
        {"unknown session", session ^ 0x5A5A5A5Au, 1},
        {"sub id taken", session, 1},
        {"session 0", 0, 3},
    };
    for (auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        auto requester = Connect();
        EXPECT_EQ(requester->SubLogin(tc.session, tc.connectionId), SubLoginReply(tc.session, false));
        EXPECT_EQ(Counts().unbound, 1u) << "the requester stays unbound";
        // Its close must be seen before the next case counts again.
        requester->Close();
        // Polls for up to about 2 s. If the old requester were still registered, the next case
        // would count two unbound connections instead of one.
        for (int i = 0; i < 1000 && Counts().unbound != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Neither the main connection nor the holder of (session, 1) heard of it.
    for (DeviceClient* c : {main.get(), sub.get()}) {
        auto seen = ProbeMessages(*c);
        ASSERT_FALSE(seen.empty());
        // Leaves out the last message, which is the probe's own reply. Writing i + 1 < size also
        // avoids the unsigned wrap that size - 1 would give on an empty list.
        for (size_t i = 0; i + 1 < seen.size(); ++i)
            EXPECT_EQ(seen[i][0], 0xB1) << "only heartbeats may come before the probe's reply";
        EXPECT_EQ(seen.back()[14], 1);
    }
}

TEST_F(ConnectionTest, SubIdZeroAttachesButItsRepliesLeaveOnTheMainConnection)
{
    StartDevice();
    uint32_t session = 0;
    auto main = LoggedInClient(&session);
    auto sub = Connect();
    ASSERT_TRUE(sub->SendBytes([&] {
        Bytes m = RawMessage(0xF1);
        putU32(m.data() + 8, session);
        m[13] = 1; // connection id 0
        return m;
    }()));
    // Read from main although sub sent the request: with id 0 the device has no separate path to
    // address, and the reply takes the main connection.
    EXPECT_EQ(main->ReadMessage(), SubLoginReply(session, true));
    EXPECT_EQ(Counts().subs, 1u);
}

TEST_F(ConnectionTest, KeepAliveOnASubConnectionIsAnsweredThere)
{
    StartDevice();
    uint32_t session = 0;
    auto main = LoggedInClient(&session);
    auto sub = Connect();
    ASSERT_EQ(sub->SubLogin(session, 3).size(), 32u);
    ASSERT_TRUE(sub->SendBytes(RawMessage(0xA1)));
    Bytes r = sub->ReadMessage();
    ASSERT_EQ(r.size(), 32u);
    EXPECT_EQ(r[0], 0xB1);
}

TEST_F(ConnectionTest, HeartbeatsEveryTenSecondsOnSubConnectionsOnly)
{
    // Installed before the device starts, so the times it takes for its connections come from the
    // same clock that the test advances.
    FakeClock clock;
    StartDevice();
    uint32_t session = 0;
    auto main = LoggedInClient(&session);
    auto sub = Connect();
    ASSERT_EQ(sub->SubLogin(session, 1).size(), 32u);

    Bytes heartbeat(32, 0);
    heartbeat[0] = 0xB1;
    // No time has passed since the sub-login, yet a heartbeat is due: the ten seconds are counted
    // between heartbeats, not from the attach.
    device->RunTimerTick();
    auto first = ProbeMessages(*sub);
    ASSERT_EQ(Commands(first), (std::vector<uint8_t>{0xB1, 0xF1})) << "the first tick sends one";
    EXPECT_EQ(first[0], heartbeat);

    clock.Advance(5 * kSecond);
    device->RunTimerTick();
    EXPECT_EQ(Commands(ProbeMessages(*sub)), (std::vector<uint8_t>{0xF1})) << "not due after 5 s";

    // 5 + 6 = 11 s since the first heartbeat. The tick at 5 s and the probes in between did not
    // restart the interval.
    clock.Advance(6 * kSecond);
    device->RunTimerTick();
    EXPECT_EQ(Commands(ProbeMessages(*sub)), (std::vector<uint8_t>{0xB1, 0xF1})) << "due after 11 s";

    // Main has been through all three ticks unread, so a heartbeat sent to it at any of them would
    // show up before the probe's reply.
    EXPECT_EQ(Commands(ProbeMessages(*main)), (std::vector<uint8_t>{0xF1})) << "never on the main connection";
}

TEST_F(ConnectionTest, SilentConnectionsTimeOutAfterSixtySecondsButSubConnectionsDoNot)
{
    FakeClock clock;
    StartDevice();
    auto unbound = Connect();
    // A failed sub-login proves the connection is registered, and leaves it unbound.
    ASSERT_EQ(unbound->SubLogin(0, 1).size(), 32u);
    uint32_t session = 0;
    auto main = LoggedInClient(&session);
    auto sub = Connect();
    ASSERT_EQ(sub->SubLogin(session, 1).size(), 32u);

    // The limit is exclusive: a silence of exactly 60000 ms is kept, and the single millisecond
    // added below is what closes the unbound connection.
    clock.Advance(60 * kSecond);
    device->RunTimerTick();
    auto counts = Counts();
    EXPECT_EQ(counts.unbound, 1u) << "60 s exactly is not yet a time-out";
    EXPECT_EQ(counts.users, 1u);

    // The main connection speaks, the others stay silent.
    ASSERT_TRUE(main->SendBytes(RawMessage(0xA1)));
    // Reading the reply proves that the device has received the keep-alive and renewed main's time
    // before the clock moves on.
    ASSERT_EQ(main->ReadMessage().size(), 32u);
    clock.Advance(1);
    device->RunTimerTick();
    EXPECT_TRUE(unbound->WaitEof());
    counts = Counts();
    EXPECT_EQ(counts.unbound, 0u);
    EXPECT_EQ(counts.users, 1u);
    EXPECT_EQ(counts.subs, 1u) << "a sub-connection is never closed for silence";

    // Main last spoke at 60.000 s and the clock now stands at 121.001 s, a silence of 61.001 s.
    // Sub has been silent for longer, but it goes only because its main connection goes.
    clock.Advance(61 * kSecond);
    device->RunTimerTick();
    EXPECT_TRUE(main->WaitEof());
    EXPECT_TRUE(sub->WaitEof()) << "the main connection's close takes its sub-connections";
    EXPECT_EQ(Counts().users, 0u);
}

TEST_F(ConnectionTest, OneTickClosesEverySilentConnectionAndOnlyThose)
{
    FakeClock clock;
    StartDevice();
    std::vector<std::unique_ptr<DeviceClient>> silent, talking;
    for (int i = 0; i < 6; ++i) {
        // Even numbers stay unbound and odd ones log in, three of each, so a single tick has to
        // remove entries of both kinds while the talking ones sit between them.
        silent.push_back(i % 2 ? LoggedInClient() : Connect());
        if (i % 2 == 0) {
            ASSERT_EQ(silent.back()->SubLogin(0, 1).size(), 32u);
        }
        talking.push_back(LoggedInClient());
    }
    // The talkers speak at 40 s. At the tick, at 61 s, they have been silent for 21 s and the
    // others for 61 s.
    clock.Advance(40 * kSecond);
    for (auto& t : talking) {
        ASSERT_TRUE(t->SendBytes(RawMessage(0xA1)));
        ASSERT_EQ(t->ReadMessage().size(), 32u);
    }
    clock.Advance(21 * kSecond);
    device->RunTimerTick();
    for (auto& s : silent)
        EXPECT_TRUE(s->WaitEof());
    auto counts = Counts();
    EXPECT_EQ(counts.unbound, 0u);
    EXPECT_EQ(counts.users, talking.size());
}

TEST_F(ConnectionTest, ClosingTheMainConnectionClosesItsSubConnectionsOnce)
{
    StartDevice();
    uint32_t session = 0;
    auto main = LoggedInClient(&session);
    std::vector<std::unique_ptr<DeviceClient>> subs;
    for (int id = 1; id <= 3; ++id) {
        subs.push_back(Connect());
        ASSERT_EQ(subs.back()->SubLogin(session, id).size(), 32u);
    }
    // One sub-connection goes first on its own.
    subs[0]->Close();
    // Logged in before main closes, so a close that reached beyond its own session would show on
    // this client.
    auto other = LoggedInClient();
    main->Close();
    // Starts at 1 because subs[0] was closed from the client's side. The end of stream on the
    // others also shows that the device has handled main's close before the counts are read.
    for (size_t i = 1; i < subs.size(); ++i)
        EXPECT_TRUE(subs[i]->WaitEof());
    for (auto& s : subs)
        s->Close();
    auto counts = Counts();
    EXPECT_EQ(counts.users, 1u);
    EXPECT_EQ(counts.subs, 0u);
    // The other client is untouched.
    ASSERT_TRUE(other->SendBytes(RawMessage(0xA1)));
    EXPECT_EQ(other->ReadMessage().size(), 32u);
}

// The registry alone, with connections that have no socket.
TEST(DataCenter, CloseOfAConnectionOutOfTheRegistryTouchesNothing)
{
    CDataCenter center(nullptr, 4);
    // The second constructor argument serves as the session number below: main is 10, and the
    // sub-logins name session 10.
    auto* main = new CTcpSocket(nullptr, 10);
    auto* oldSub = new CTcpSocket(nullptr, 11);
    auto* newSub = new CTcpSocket(nullptr, 12);
    auto* unbound = new CTcpSocket(nullptr, 13);
    for (CTcpSocket* c : {main, oldSub, newSub, unbound})
        center.AddUnbound(c);
    ASSERT_EQ(center.OnLogin(main), 0);
    ASSERT_EQ(center.OnSubLogin(oldSub, 10, 1), 0);
    // The refusal leaves newSub unbound, which is why the same object can attach once the id is
    // free.
    EXPECT_EQ(center.OnSubLogin(newSub, 10, 1), -1) << "sub id taken";

    // DeleteObject takes the old sub-connection out; a new one gets its id.
    center.OnDelConn(10, 1);
    ASSERT_EQ(center.OnSubLogin(newSub, 10, 1), 0);
    // The old connection's own close comes late: it must not take the new one with it,
    // nor be queued a second time.
    center.OnClose(oldSub);
    center.OnClose(oldSub);
    auto counts = center.GetCounts();
    EXPECT_EQ(counts.subs, 1u);
    EXPECT_EQ(counts.queued, 1u);

    center.OnClose(unbound);
    center.OnClose(unbound);
    // The queue now holds oldSub and unbound, once each despite the doubled calls.
    EXPECT_EQ(center.GetCounts().queued, 2u);
    // Must come before the drain, while the queued object is still there to be passed in.
    EXPECT_EQ(center.OnLogin(unbound), -1) << "a closed connection does not log in";

    // Neither oldSub nor unbound is used after this point, as the queue that held them is emptied
    // here.
    center.DrainDeleteQueue();
    EXPECT_EQ(center.GetCounts().queued, 0u);
    center.CloseAll(); // frees main and newSub
    counts = center.GetCounts();
    EXPECT_EQ(counts.users + counts.unbound + counts.subs, 0u);
}

// Logins, sub-logins, keep-alives and closes from many clients while the timer ticks,
// then a stop with clients still busy.
TEST_F(ConnectionTest, ConcurrentClientsTicksAndStop)
{
    StartDevice();
    std::atomic<bool> ticking{true};
    // Ticks without a pause, so that time-out checks and heartbeats overlap with as many logins
    // and closes as possible.
    std::thread ticker([&] {
        while (ticking)
            device->RunTimerTick();
    });
    std::vector<std::thread> clients;
    std::atomic<int> completed{0};
    for (int t = 0; t < 8; ++t) {
        // The number t is copied because the loop changes it while the threads run; everything
        // else is shared by reference and outlives the join below.
        clients.emplace_back([&, t] {
            for (int round = 0; round < 10; ++round) {
                DeviceClient main;
                if (!main.Connect(ip, port))
                    return;
                Bytes r = main.Login();
                if (r.size() != 32)
                    return;
                uint32_t session = getU32(r.data() + 16);
                DeviceClient sub;
                if (!sub.Connect(ip, port) || sub.SubLogin(session, 1 + t).size() != 32)
                    return;
                main.SendBytes(RawMessage(0xA1));
                if (main.ReadMessage().empty())
                    return;
                // Odd rounds end with the main connection closing first and even rounds with the
                // sub-connection, five of each per thread, so both close paths race with the
                // ticks.
                if (round % 2) {
                    main.Close(); // the sub-connection goes with it
                } else {
                    sub.Close();
                }
                // Reached only when every step of the round succeeded. A thread returns at its
                // first failure, so 8 threads with 10 rounds give 80 only if nothing failed.
                ++completed;
            }
        });
    }
    for (auto& c : clients)
        c.join();
    EXPECT_EQ(completed.load(), 80);

    std::vector<std::unique_ptr<DeviceClient>> busy;
    for (int i = 0; i < 10; ++i)
        busy.push_back(LoggedInClient());
    std::thread talker([&] {
        for (auto& b : busy)
            b->SendBytes(RawMessage(0xA1));
    });
    // After the join every keep-alive has been handed to its socket, but no reply has been read,
    // so the stop meets clients with traffic under way.
    talker.join();
    ticking = false;
    ticker.join();
    // Stopped here to see every client get its end of stream. TearDown stops the device once more
    // and expects 1 from that call as well.
    EXPECT_EQ(device->Stop(), 1);
    for (auto& b : busy)
        EXPECT_TRUE(b->WaitEof());
}

// Keep-alives before login go unanswered and are no sign of a client: a connection that
// has not logged in 60 s after its accept is closed whatever it sends. Until it logs in
// it holds only a small receive buffer.
TEST_F(ConnectionTest, NotLoggedInAfterSixtySecondsIsClosedWhateverItSends)
{
    FakeClock clock;
    StartDevice();
    auto unbound = Connect();
    // A failed sub-login proves the connection is registered, and leaves it unbound.
    ASSERT_EQ(unbound->SubLogin(0, 1).size(), 32u);
    // Only one connection exists so far, so the total is exactly one small buffer.
    EXPECT_EQ(Counts().receiveBufferBytes, size_t(CTcpSocket::kUnboundReceiveBufferSize));
    auto main = LoggedInClient();
    ASSERT_TRUE(main->SendBytes(RawMessage(0xA1))); // its reply follows the login's growth
    ASSERT_EQ(main->ReadMessage().size(), 32u);
    // Only the logged-in connection has grown; the total is one buffer of each size.
    EXPECT_EQ(Counts().receiveBufferBytes,
              size_t(CTcpSocket::kUnboundReceiveBufferSize + CTcpSocket::kReceiveBufferSize));

    // Each round speaks first and then advances 10 s. The sixth round speaks at 50 s and ticks at
    // exactly 60 s, where the unbound connection must still be there.
    for (int t = 10; t <= 60; t += 10) {
        ASSERT_TRUE(unbound->SendBytes(RawMessage(0xA1)));
        // The failed sub-login's reply shows the keep-alive before it was received.
        ASSERT_EQ(unbound->SubLogin(0, 1).size(), 32u) << t;
        ASSERT_TRUE(main->SendBytes(RawMessage(0xA1)));
        ASSERT_EQ(main->ReadMessage().size(), 32u);
        clock.Advance(10 * kSecond);
        device->RunTimerTick();
        EXPECT_EQ(Counts().unbound, 1u) << t << " s";
    }
    // At 60.001 s both connections last spoke 10.001 s ago. Only the unbound one is closed, so its
    // limit runs from the accept and not from its last message.
    clock.Advance(1);
    device->RunTimerTick();
    EXPECT_TRUE(unbound->WaitEof());
    auto counts = Counts();
    EXPECT_EQ(counts.unbound, 0u);
    EXPECT_EQ(counts.users, 1u) << "a logged-in connection that speaks stays";
}
