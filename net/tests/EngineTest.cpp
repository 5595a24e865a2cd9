/*
 * Exercises the engine that spreads sockets over worker threads: its worker count, the counted
 * shared instance, the local port sequence, the choice of worker, and what a detach promises its
 * caller. Many tests hand one end of a socket pair to a connection, write to the other end and
 * watch a recording listener that the worker calls. Some put hand-written drivers straight on a
 * worker to observe when it calls them. Callbacks run on another thread, so results come back
 * through atomics or the listener's lock and are awaited with WaitUntil. The engine is declared
 * before the connections that use it, so it is destroyed after them.
 */
#include "NetTestSupport.h"

#include "net/TPEngine.h"
#include "net/TPTCPClient.h"
#include "net/TPTCPServer.h"
#include "net/TPUDPClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace nettest;
using NET_TOOL::TPTCPClient;

namespace {

// Ends an engine through TPEngineDestroy whenever the pointer goes out of scope, so a test that
// returns early at a failed ASSERT still stops its workers.
struct EngineDeleter {
    void operator()(TPEngine* engine) const { TPEngineDestroy(engine); }
};
using EnginePtr = std::unique_ptr<TPEngine, EngineDeleter>;

// A connected AF_UNIX pair: the first end is adopted by a connection, the second is the
// test's peer.
struct SocketPair {
    // Both ends are non-blocking, so neither a write by the test nor a read by the worker can
    // stall its thread.
    SocketPair() { socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds); }
    // Closes the peer end and leaves fds[0] to the connection that adopted it. A second close of
    // that number could hit a descriptor that another thread has just been given.
    ~SocketPair()
    {
        if (fds[1] >= 0)
            close(fds[1]);
    }
    int fds[2] = {-1, -1};
};

} // namespace

TEST(TPEngine, WorkerCountIsArgumentOrProcessorsPlusOne)
{
    // The expected count is the argument plus one, with 0 replaced by the processor count: when
    // TPProcessorCount() is 4, the first row expects 5 workers.
    struct Row {
        int argument;
        int workers;
    } rows[] = {{0, TPProcessorCount() + 1}, {2, 3}, {1, 2}};
    for (const Row& row : rows) {
        EnginePtr engine(TPEngineCreate(row.argument));
        ASSERT_TRUE(engine);
        EXPECT_EQ(engine->WorkerCount(), row.workers) << row.argument;
    }
    // A negative argument yields no engine, and destroying null is accepted and reports 0.
    EXPECT_EQ(TPEngineCreate(-1), nullptr);
    EXPECT_EQ(TPEngineDestroy(nullptr), 0);
}

TEST(TPEngine, SharedEngineLivesFromTheFirstAcquireToTheLastRelease)
{
    // The shared engine is process-wide state, so this holds only if whatever ran before has
    // released each reference it acquired.
    ASSERT_EQ(TPEngineSharedReferences(), 0);
    TPEngine* first = TPEngineAcquireShared();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->WorkerCount(), TPProcessorCount() + 1);
    TPEngine* second = TPEngineAcquireShared();
    EXPECT_EQ(second, first);
    EXPECT_EQ(TPEngineSharedReferences(), 2);
    EnginePtr own(TPEngineCreate(1));
    // The pointer is compared with the shared engine before anything is counted: the next release
    // brings the count from 2 to 1, which shows that this refused call took nothing.
    EXPECT_EQ(TPEngineReleaseShared(own.get()), -1) << "an engine of its own is not the shared one";
    EXPECT_EQ(TPEngineReleaseShared(first), 0);
    EXPECT_EQ(TPEngineSharedReferences(), 1);
    EXPECT_EQ(TPEngineReleaseShared(second), 0);
    EXPECT_EQ(TPEngineSharedReferences(), 0);
    // The count is 0 by now, and a surplus release must be refused rather than push it below zero.
    EXPECT_EQ(TPEngineReleaseShared(second), -1) << "one release per acquire";
}

TEST(TPEngine, LocalPortsAreEvenAndWrapAfter19998)
{
    EnginePtr engine(TPEngineCreate(1));
    for (int expected : {10000, 10002, 10004, 10006, 10008})
        EXPECT_EQ(engine->NextLocalPort(), expected);
    int last = 0;
    // The sequence has to hit 19998 exactly for this loop to end. Five ports up to 10008 are taken
    // already, so 4995 more calls use up the 5000 even numbers of the range, and the next call
    // starts over at 10000.
    while (last != 19998)
        last = engine->NextLocalPort();
    EXPECT_EQ(engine->NextLocalPort(), 10000);
    EXPECT_EQ(engine->NextLocalPort(), 10002);
}

TEST(TPEngine, LocalPortsStayInRangeUnderConcurrentUse)
{
    EnginePtr engine(TPEngineCreate(1));
    std::vector<std::thread> threads;
    std::atomic<int> bad{0};
    // Four threads make 80000 calls on a range of 5000 ports, so the wrap is crossed about 16
    // times while threads race. Range and parity are what is checked here, not that two threads
    // get different ports.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                int port = engine->NextLocalPort();
                if (port < 10000 || port > 19998 || port % 2 != 0)
                    ++bad;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(bad.load(), 0);
}

TEST(TPEngine, ConnectionsGoToLeastLoadedWorkerListenersToLast)
{
    EnginePtr engine(TPEngineCreate(2)); // three workers
    RecordingListener listener;
    std::vector<std::unique_ptr<SocketPair>> pairs;
    std::vector<std::unique_ptr<TPTCPClient>> connections;
    for (int i = 0; i < 4; ++i) {
        pairs.push_back(std::make_unique<SocketPair>());
        connections.push_back(std::make_unique<TPTCPClient>(engine.get(), 4096, &listener));
        ASSERT_EQ(connections.back()->AttachSocket(pairs.back()->fds[0], "127.0.0.1", 1000 + i), 0);
    }
    // A tie goes to the lowest index. With loads 0,0,0 the first three connections land on workers
    // 0, 1 and 2, and with loads 1,1,1 the fourth returns to worker 0.
    EXPECT_EQ(connections[0]->GetWorkerIndex(), 0);
    EXPECT_EQ(connections[1]->GetWorkerIndex(), 1);
    EXPECT_EQ(connections[2]->GetWorkerIndex(), 2);
    EXPECT_EQ(connections[3]->GetWorkerIndex(), 0);

    RecordingListener acceptor;
    std::string ip = NextLoopbackAddress();
    NET_TOOL::TPTCPServer first(engine.get(), &acceptor), second(engine.get(), &acceptor);
    ASSERT_EQ(first.Listen(ip.c_str(), 31001), 0);
    ASSERT_EQ(second.Listen(ip.c_str(), 31002), 0);
    // Load plays no part for listeners. After the four connections the loads are 2,1,1 and the
    // first listener makes them 2,1,2, so a least-loaded choice would have put the second one on
    // worker 1.
    EXPECT_EQ(first.GetWorkerIndex(), 2);
    EXPECT_EQ(second.GetWorkerIndex(), 2);
    first.Close();
    second.Close();
    for (auto& connection : connections)
        connection->Close();
}

TEST(TPEngine, AttachRejectsMissingPartsAndDetachWithoutDriverOnlyCloses)
{
    EnginePtr engine(TPEngineCreate(1));
    RecordingListener listener;
    TPTCPClient noEngine(nullptr, 4096, &listener);
    SocketPair pair;
    // Each of the three AttachToWorker calls lacks one thing: an engine, a valid socket, a driver.
    EXPECT_EQ(noEngine.AttachToWorker(pair.fds[0], &noEngine, false), -1);
    TPTCPClient connection(engine.get(), 4096, &listener);
    EXPECT_EQ(connection.AttachToWorker(INVALID_SOCKET, &connection, false), -1);
    EXPECT_EQ(connection.AttachToWorker(pair.fds[0], nullptr, false), -1);
    // A failed adoption closes the socket it was given.
    EXPECT_EQ(noEngine.AttachSocket(pair.fds[0], "127.0.0.1", 1), -1);
    // F_GETFD fails on a number that is not open, which makes it a cheap test that the descriptor
    // was closed.
    EXPECT_EQ(fcntl(pair.fds[0], F_GETFD), -1);

    // A duplicate, because the detach closes what it is given and fds[1] still has to be closed by
    // the pair's destructor.
    int fd = dup(pair.fds[1]);
    // With no driver there is nothing to take off a worker, so the call just closes the descriptor
    // and still reports success.
    EXPECT_EQ(connection.DetachFromWorker(fd, nullptr), 0);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}

TEST(TPEngine, DescriptorsAbove1024AreServed)
{
    // The system hands out the lowest free descriptor number, so occupying everything up to 1100
    // forces the sockets made afterwards above it. The fixture must therefore be created after
    // this loop.
    std::vector<int> filler;
    int fd;
    while ((fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0 && fd <= 1100)
        filler.push_back(fd);
    // The loop ends either with a descriptor above 1100, which still has to be kept, or with -1 at
    // the process limit. In the second case the assertion below stops the test, so it needs a
    // limit on open files above 1100.
    if (fd >= 0)
        filler.push_back(fd);
    ASSERT_GT(filler.back(), 1100);

    TcpServerFixture fixture(1);
    ASSERT_TRUE(fixture.Listen());
    int peer = fixture.ConnectPeer();
    ASSERT_GE(peer, 0);
    TPTCPClient* connection = fixture.Connection(0);
    // 1024 is the usual size of an fd_set, so a worker built on select() could not watch this
    // socket.
    EXPECT_GT(connection->GetSocket(), 1024);
    ASSERT_TRUE(WriteAll(peer, "ping"));
    ASSERT_TRUE(fixture.listener.WaitReceived(4));
    EXPECT_EQ(connection->Send(0, MakeBuffer("pong")), 0);
    std::string reply;
    ASSERT_TRUE(ReadExactly(peer, &reply, 4));
    EXPECT_EQ(reply, "pong");
    for (int f : filler)
        close(f);
}

TEST(TPEngine, DetachWaitsForRunningHandlerAndNoCallFollows)
{
    EnginePtr engine(TPEngineCreate(1));
    SocketPair pair;
    RecordingListener listener;
    // Orders the two events. A detach that waits gives the handler 1 and the closer 2; one that
    // returns during the handler's 20 ms sleep gives the closer 1 and the comparison below fails.
    std::atomic<int> sequence{0};
    std::atomic<int> handlerExit{0}, closeReturn{0};
    std::atomic<bool> inHandler{false}, closing{false};
    std::atomic<int> callsAfterClose{0};
    std::atomic<bool> closed{false};
    listener.onData = [&](char*, int) {
        if (closed.load())
            ++callsAfterClose;
        inHandler.store(true);
        // Keeps the worker inside the handler until the other thread is about to close, so that
        // the detach really meets a running call.
        WaitUntil([&] { return closing.load(); });
        // Give a detach that does not wait the chance to finish first.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        handlerExit.store(++sequence);
        return 0;
    };
    TPTCPClient connection(engine.get(), 4096, &listener);
    ASSERT_EQ(connection.AttachSocket(pair.fds[0], "127.0.0.1", 1), 0);
    ASSERT_EQ(write(pair.fds[1], "x", 1), 1);
    ASSERT_TRUE(WaitUntil([&] { return inHandler.load(); }));

    std::thread closer([&] {
        // Has to be set before Close(): the handler waits for this flag and Close() waits for the
        // handler, so the other order would stall until WaitUntil gives up.
        closing.store(true);
        connection.Close();
        closed.store(true);
        closeReturn.store(++sequence);
    });
    closer.join();
    EXPECT_LT(handlerExit.load(), closeReturn.load());

    // A round trip through another socket on the same worker proves it made passes since.
    SocketPair other;
    RecordingListener otherListener;
    TPTCPClient probe(engine.get(), 4096, &otherListener);
    ASSERT_EQ(probe.AttachSocket(other.fds[0], "127.0.0.1", 2), 0);
    // The probe proves nothing about another worker, so both connections must share one. The first
    // has left, both workers are empty, and the tie goes to the same index again.
    ASSERT_EQ(probe.GetWorkerIndex(), connection.GetWorkerIndex());
    ASSERT_EQ(write(pair.fds[1], "y", 1), -1); // the connection's end is closed
    ASSERT_EQ(write(other.fds[1], "z", 1), 1);
    ASSERT_TRUE(otherListener.WaitReceived(1));
    EXPECT_EQ(callsAfterClose.load(), 0);
    // One call for the "x" and none after it.
    EXPECT_EQ(listener.DataCalls(), 1);
    probe.Close();
}

TEST(TPEngine, CallbackMayDetachAndAttachOnItsOwnWorker)
{
    EnginePtr engine(TPEngineCreate(1));
    SocketPair first, second;
    RecordingListener secondListener;
    TPTCPClient secondConnection(engine.get(), 4096, &secondListener);
    RecordingListener listener;
    // The handler is installed before the connection exists, so it reaches it through this
    // pointer, which must be set before the attach lets the worker call.
    TPTCPClient* self = nullptr;
    // Starts at 1, which is neither success nor the -1 of a failure, so that a 0 can come only
    // from the attach in the callback.
    std::atomic<int> attachResult{1};
    listener.onData = [&](char*, int) {
        // A detach normally waits for the running handler, but here the caller is that handler.
        // Waiting would block the worker on itself, so on its own thread the detach has to return
        // without it.
        self->Close(); // detaches from inside its own callback
        attachResult.store(secondConnection.AttachSocket(second.fds[0], "127.0.0.1", 2));
        return 0;
    };
    TPTCPClient connection(engine.get(), 4096, &listener);
    self = &connection;
    ASSERT_EQ(connection.AttachSocket(first.fds[0], "127.0.0.1", 1), 0);
    ASSERT_EQ(write(first.fds[1], "x", 1), 1);
    ASSERT_TRUE(WaitUntil([&] { return attachResult.load() == 0; }));
    ASSERT_EQ(write(second.fds[1], "abc", 3), 3);
    ASSERT_TRUE(secondListener.WaitReceived(3));
    EXPECT_EQ(connection.GetSocket(), INVALID_SOCKET);
    EXPECT_EQ(listener.DataCalls(), 1);
    secondConnection.Close();
}

TEST(TPEngine, ManySocketsAttachAndDetachConcurrently)
{
    EnginePtr engine(TPEngineCreate(2));
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 100; ++i) {
                SocketPair pair;
                RecordingListener listener;
                TPTCPClient connection(engine.get(), 4096, &listener);
                if (connection.AttachSocket(pair.fds[0], "127.0.0.1", 1) != 0) {
                    ++failures;
                    continue;
                }
                // Half of the rounds exchange data before closing. The others close right after
                // the attach, perhaps before the worker has ever polled the socket.
                if (i % 2 == 0) {
                    if (write(pair.fds[1], "abc", 3) != 3 || !listener.WaitReceived(3))
                        ++failures;
                }
                connection.Close();
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    // With each connection closed and the threads joined, a driver still counted here would be one
    // that a racing detach failed to remove.
    for (int i = 0; i < engine->WorkerCount(); ++i)
        EXPECT_EQ(engine->Worker(i)->DriverCount(), 0);
}

TEST(TPEngine, SocketsDetachedOneByOneLeaveTheOthersServed)
{
    // The removals empty their poll slots without a rebuild, and the slots are compacted
    // once the holes outnumber the sockets: what is left must keep working throughout.
    EnginePtr engine(TPEngineCreate(1)); // two workers
    constexpr int kSockets = 60;
    std::vector<std::unique_ptr<SocketPair>> pairs;
    std::vector<std::unique_ptr<RecordingListener>> listeners;
    std::vector<std::unique_ptr<TPTCPClient>> connections;
    for (int i = 0; i < kSockets; ++i) {
        pairs.push_back(std::make_unique<SocketPair>());
        listeners.push_back(std::make_unique<RecordingListener>());
        connections.push_back(std::make_unique<TPTCPClient>(engine.get(), 4096, listeners.back().get()));
        ASSERT_EQ(connections.back()->AttachSocket(pairs.back()->fds[0], "127.0.0.1", 1), 0);
    }
    for (int gone = 0; gone < kSockets - 1; ++gone) {
        connections[size_t(gone)]->Close();
        // Samples every seventh survivor: after the first close these are sockets 1, 8, 15 and so
        // on up to 57. The start moves with each close, so the samples shift over the remaining
        // slots.
        for (int i = gone + 1; i < kSockets; i += 7) {
            // One byte more than this listener has so far, so that the wait can be met only by the
            // byte written next.
            const size_t want = listeners[size_t(i)]->Received().size() + 1;
            ASSERT_EQ(write(pairs[size_t(i)]->fds[1], "y", 1), 1);
            ASSERT_TRUE(listeners[size_t(i)]->WaitReceived(want)) << gone << " " << i;
        }
    }
    // 59 of the 60 are gone, and the sum over both workers finds the last one wherever it was
    // placed.
    EXPECT_EQ(engine->Worker(0)->DriverCount() + engine->Worker(1)->DriverCount(), 1);
    connections.back()->Close();
}

// A sender on another thread reads the token to ask for write interest; if the worker
// could call a new driver before the token is stored, that sender's buffer would wait
// for the connection's next receive.
TEST(TPEngine, TokenIsPublishedBeforeTheWorkerFirstCallsTheDriver)
{
    EnginePtr engine(TPEngineCreate(1));
    struct Driver : NET_TOOL::IIODriver {
        // 0 is never a token that Add() returned here, as the loop below asserts, so a 0 read at
        // the first call means that the worker came before the store.
        std::atomic<uint64_t> published{0};
        std::atomic<uint64_t> seenAtFirstCall{UINT64_MAX};
        int FillFdSets(NET_TOOL::TPPollInterest* interest) override
        {
            uint64_t unset = UINT64_MAX;
            // The exchange succeeds only while the value is still UINT64_MAX, so later calls
            // cannot overwrite what the first one saw.
            seenAtFirstCall.compare_exchange_strong(unset, published.load());
            interest->fd = INVALID_SOCKET;
            return 0;
        }
        int HandleIO(short) override { return 0; }
    };
    TPWorker* worker = engine->Worker(0);
    std::vector<std::unique_ptr<Driver>> drivers;
    std::vector<uint64_t> tokens;
    // The window between adding a driver and storing its token is tiny, and 500 tries give the
    // worker many chances to fall into it.
    for (int i = 0; i < 500; ++i) {
        drivers.push_back(std::make_unique<Driver>());
        tokens.push_back(worker->Add(drivers.back().get(), &drivers.back()->published));
        ASSERT_NE(tokens.back(), 0u);
    }
    for (size_t i = 0; i < drivers.size(); ++i) {
        ASSERT_TRUE(WaitUntil([&] { return drivers[i]->seenAtFirstCall.load() != UINT64_MAX; }));
        EXPECT_EQ(drivers[i]->seenAtFirstCall.load(), tokens[i]) << i;
    }
    // The drivers belong to this test and die before the engine, so the worker has to let go of
    // each of them first.
    for (uint64_t token : tokens)
        worker->Remove(token);
}

// A socket that always has more to write lets its worker skip polls; the other sockets
// of that worker must still be served.
TEST(TPEngine, SocketsStayServedWhileAnotherAlwaysHasMoreToWrite)
{
    EnginePtr engine(TPEngineCreate(1));
    SocketPair pingPair;
    RecordingListener pingListener;
    TPTCPClient ping(engine.get(), 4096, &pingListener);
    ASSERT_EQ(ping.AttachSocket(pingPair.fds[0], "127.0.0.1", 2), 0);
    struct EndlessWriter : NET_TOOL::IIODriver {
        int fd = open("/dev/null", O_WRONLY | O_CLOEXEC); // always writable
        std::atomic<int> writes{0};
        ~EndlessWriter() { close(fd); }
        int FillFdSets(NET_TOOL::TPPollInterest* interest) override
        {
            interest->fd = fd;
            interest->events = POLLOUT;
            return 0;
        }
        int HandleIO(short) override
        {
            // Claims after each call that more can be written, which keeps the worker going round
            // without a blocking poll.
            ++writes;
            return NET_TOOL::TP_IO_BUSY | NET_TOOL::TP_IO_WRITE_AGAIN;
        }
    } writer;
    // Placed on the worker that serves the ping connection; on the other one the two would not
    // compete.
    TPWorker* worker = engine->Worker(ping.GetWorkerIndex());
    uint64_t token = worker->Add(&writer);
    // Waits until the busy cycle is well under way, so that the ping arrives in the middle of it.
    ASSERT_TRUE(WaitUntil([&] { return writer.writes.load() > 1000; }));
    ASSERT_EQ(write(pingPair.fds[1], "ping", 4), 4);
    EXPECT_TRUE(pingListener.WaitReceived(4));
    EXPECT_EQ(pingListener.Received(), "ping");
    // The writer is a local whose destructor closes its descriptor, so the worker must have
    // stopped using it by then.
    worker->Remove(token);
    ping.Close();
}

// Closing a connection that ended (no poll interest left) takes no worker pass: a reaper
// closing thousands of them one after another must not wait for the worker each time.
// A connection still polled is closed only after the worker's next pass.
TEST(TPEngine, DetachWaitsForTheWorkerOnlyWhileItPollsTheSocket)
{
    TcpServerFixture fixture(1);
    ASSERT_TRUE(fixture.Listen());
    // ConnectPeer() returns after the adoption, so this peer belongs to Connection(0) and the next
    // one to Connection(1).
    int ended = fixture.ConnectPeer();
    int alive = fixture.ConnectPeer();
    ASSERT_GE(ended, 0);
    ASSERT_GE(alive, 0);
    close(ended);
    ASSERT_TRUE(WaitUntil([&] { return fixture.listener.Disconnects() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the worker is idle again
    const uint64_t before = fixture.engine->PassCount();
    fixture.Connection(0)->Close();
    EXPECT_EQ(fixture.engine->PassCount(), before);
    const uint64_t beforeAlive = fixture.engine->PassCount();
    fixture.Connection(1)->Close();
    // The count has already risen when Close() returns, which shows that the call waited for a
    // pass.
    EXPECT_GT(fixture.engine->PassCount(), beforeAlive);
    close(alive);
}
