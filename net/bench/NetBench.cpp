// Socket engine figures: idle cost, one connection's throughput against a plain blocking
// send loop, and round trips with 5000 connections on one engine.
#include "net/TPEngine.h"
#include "net/TPTCPClient.h"
#include "net/TPTCPServer.h"
#include "tools/CAutoBuffer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// User plus system time of the whole process, all threads together, so callers take the difference
// of two readings. 1 s 250000 us of user time and 500000 us of system time give 1.75.
double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Returns a connected descriptor, or -1. If socket() itself fails, connect() fails on the bad
// descriptor and takes the same way out.
int ConnectBlocking(const char* ip, int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, ip, &to.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    int on = 1;
    // Without this, Nagle's algorithm could hold back a small message until the previous one is
    // acknowledged, and the round trips would measure that wait.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

bool ReadExactly(int fd, char* out, size_t bytes)
{
    size_t done = 0;
    while (done < bytes) {
        ssize_t n = recv(fd, out + done, bytes - done, 0);
        // A stream may deliver a message in pieces, so each recv continues where the last one
        // stopped. A close by the peer (0) and an error (-1) both end the read.
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// A connection that echoes what it receives, or counts what it wrote.
class BenchConnection : public NET_TOOL::TPTCPClient, public NET_TOOL::ITPListener {
public:
    BenchConnection(TPEngine* engine, bool echo) : TPTCPClient(engine, 102400, this), m_echo(echo) {}
    // Closes here rather than leaving it to the base destructor: the worker's callbacks use mutex
    // and changed, which are gone by the time the base is destroyed.
    ~BenchConnection() override { Close(); }
    int OnData(void*, SOCKET, char* buffer, int bytes) override
    {
        if (m_echo)
            Send(0, CRefPtr<CAutoBuffer>(CreateAutoBuffer(bytes, buffer, true)));
        return 0;
    }
    int OnSendDone(void*, SOCKET, int) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Waking the producer for every buffer would measure the wake-ups, not the engine.
        if (++sent % 32 == 0 || sent == target)
            changed.notify_all();
        return 0;
    }
    int OnDisconnect(void*, SOCKET) override { return 0; }
    int OnConnect(void*, SOCKET) override { return 0; }
    int OnAccept(void*, SOCKET, const char*, int) override { return 1; }

    std::mutex mutex;
    std::condition_variable changed;
    uint64_t sent = 0;
    uint64_t target = 0;

private:
    bool m_echo;
};

// A listener that adopts every accepted socket as a BenchConnection.
class BenchServer : public NET_TOOL::ITPListener {
public:
    BenchServer(TPEngine* engine, bool echo) : m_engine(engine), m_echo(echo), m_listener(engine, this) {}
    ~BenchServer()
    {
        // The listener closes first, so that no OnAccept can add to m_connections while the loop
        // below walks it without the lock.
        m_listener.Close();
        for (auto& c : m_connections)
            c->Close();
    }
    bool Listen(const char* ip, int port) { return m_listener.Listen(ip, port) == 0; }
    void SetBufferSizes(int receive, int send) { m_listener.SetBufferSizes(receive, send); }
    int OnAccept(void*, SOCKET socket, const char* ip, int port) override
    {
        auto c = std::make_unique<BenchConnection>(m_engine, m_echo);
        if (c->AttachSocket(socket, ip, port) != 0)
            return 0;
        // The connection is already attached and may be echoing before it enters the list. The
        // lock covers only the list and the count that WaitCount tests.
        std::lock_guard<std::mutex> lock(mutex);
        m_connections.push_back(std::move(c));
        changed.notify_all();
        return 0;
    }
    // Gives up after 10 seconds and returns false, so a lost connection cannot hang the benchmark.
    bool WaitCount(size_t n)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_connections.size() >= n; });
    }
    BenchConnection* At(size_t i)
    {
        // The pointer stays good after the lock is released: a growing vector moves the
        // unique_ptrs, not the connections, and none is removed before the server is destroyed.
        std::lock_guard<std::mutex> lock(mutex);
        return m_connections[i].get();
    }
    int OnData(void*, SOCKET, char*, int) override { return 0; }
    int OnSendDone(void*, SOCKET, int) override { return 0; }
    int OnDisconnect(void*, SOCKET) override { return 0; }
    int OnConnect(void*, SOCKET) override { return 0; }

    std::mutex mutex;
    std::condition_variable changed;

private:
    TPEngine* m_engine;
    bool m_echo;
    NET_TOOL::TPTCPServer m_listener;
    std::vector<std::unique_ptr<BenchConnection>> m_connections;
};

void IdleEngines(benchmark::State& state)
{
    const int engines = static_cast<int>(state.range(0));
    std::vector<TPEngine*> all;
    for (int i = 0; i < engines; ++i) {
        TPEngine* e = TPEngineCreate(0);
        // Goes on with the engines created so far; the "engines" counter reports how many there
        // really were.
        if (!e)
            break;
        all.push_back(e);
    }
    int workers = 0;
    for (TPEngine* e : all)
        workers += e->WorkerCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // let every worker settle
    for (auto _ : state) {
        uint64_t passes = 0;
        // Subtracting the starting counts wraps the unsigned sum below zero, and adding the final
        // counts brings it back to the difference. Two engines going from 10 and 20 passes to 13
        // and 25 give 8.
        for (TPEngine* e : all)
            passes -= e->PassCount();
        double cpu = CpuSeconds();
        auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        // Measured rather than taken as 3, since a sleep may last longer than asked.
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        cpu = CpuSeconds() - cpu;
        for (TPEngine* e : all)
            passes += e->PassCount();
        state.counters["engines"] = static_cast<double>(all.size());
        state.counters["workers"] = workers;
        state.counters["wakeups_per_s"] = static_cast<double>(passes) / seconds;
        // Relative to a single core: 0.06 s of processor time over 3 s is 2 percent, and several
        // busy threads can exceed 100.
        state.counters["cpu_pct_of_core"] = 100.0 * cpu / seconds;
    }
    for (TPEngine* e : all)
        TPEngineDestroy(e);
}
// One iteration is enough because each already averages over three seconds. Real time is used as
// the benchmark's own thread spends them asleep.
BENCHMARK(IdleEngines)->Arg(1)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr int kChunk = 30720;
// 536870912 bytes, which kChunk does not divide: the plain loop sends 17477 chunks and the engine
// 17476. Each rate is worked out from the bytes that arrived, so the difference does not matter.
constexpr uint64_t kStreamBytes = 1ULL << 29;
// Odd, so that the sorted results have one middle element.
constexpr int kRounds = 5;

// Reads everything until the peer closes; returns the bytes read.
uint64_t Drain(int fd)
{
    std::vector<char> buffer(1 << 20);
    uint64_t total = 0;
    for (;;) {
        ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0)
            return total;
        total += static_cast<uint64_t>(n);
    }
}

// Returns the rate in units of 1e6 bytes per second, for one thread sending over loopback while
// another reads.
double PlainSendLoop(const char* ip, int port, int sendBuffer)
{
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, ip, &local.sin_addr);
    bind(listener, reinterpret_cast<sockaddr*>(&local), sizeof local);
    listen(listener, 5);
    // The kernel completes the connection from the listen backlog, so this blocking connect
    // returns before accept is called and one thread can do both.
    int client = ConnectBlocking(ip, port);
    int server = accept(listener, nullptr, nullptr);
    // The options every accepted connection of the engine gets: TCP_NODELAY always (with
    // Nagle the plain loop would merge two 30 KB sends into one segment), the buffer
    // sizes unless the case is about the kernel's own.
    setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (sendBuffer > 0) {
        // Setting a size also switches off the kernel's automatic tuning of that buffer, which is
        // why the zero case must skip the call altogether.
        setsockopt(server, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
        int receiveBuffer = 131072;
        setsockopt(server, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    std::vector<char> chunk(kChunk, 'p');
    uint64_t received = 0;
    auto start = Clock::now();
    std::thread reader([&] { received = Drain(client); });
    for (uint64_t sent = 0; sent < kStreamBytes; sent += kChunk) {
        size_t done = 0;
        while (done < chunk.size())
            done += static_cast<size_t>(send(server, chunk.data() + done, chunk.size() - done, MSG_NOSIGNAL));
    }
    // Ends the stream after the data still queued, so Drain gets its 0 and returns. Only after the
    // join is received final, and the time then includes delivery of the last byte.
    shutdown(server, SHUT_WR);
    reader.join();
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    close(server);
    close(client);
    close(listener);
    return static_cast<double>(received) / seconds / 1e6;
}

double EngineSend(const char* ip, int port, int sendBuffer)
{
    TPEngine* engine = TPEngineCreate(0);
    double rate = 0;
    {
        // This scope destroys the server and its connections before the engine they run on.
        BenchServer server(engine, false);
        // Sizes are set before Listen, and match the plain loop's: 131072 for receiving when a
        // send size is given, otherwise 0 for both.
        server.SetBufferSizes(sendBuffer > 0 ? 131072 : 0, sendBuffer);
        server.Listen(ip, port);
        int client = ConnectBlocking(ip, port);
        server.WaitCount(1);
        BenchConnection* c = server.At(0);
        // One buffer serves all the sends; each Send gets another reference to it, so the loop
        // does not pay for filling a new chunk.
        CRefPtr<CAutoBuffer> chunk(CreateAutoBuffer(kChunk, nullptr, false));
        memset(chunk->GetData(), 'e', kChunk);
        uint64_t received = 0;
        const uint64_t count = kStreamBytes / kChunk;
        // Must be in place before the first Send, since OnSendDone compares against it to announce
        // the last buffer.
        c->target = count;
        auto start = Clock::now();
        std::thread reader([&] { received = Drain(client); });
        for (uint64_t i = 0; i < count; ++i) {
            // Keep about as much waiting as the media path allows before it drops.
            std::unique_lock<std::mutex> lock(c->mutex);
            // At most 96 buffers are outstanding. At i = 96 with none sent the producer sleeps,
            // the wake-up at 32 makes the difference 64, and it runs on until i = 128. The
            // subtraction cannot wrap, as sent never passes the i buffers queued so far.
            c->changed.wait(lock, [&] { return i - c->sent < 96; });
            // Send runs without the mutex, which OnSendDone needs on the worker's thread to count
            // finished buffers.
            lock.unlock();
            c->Send(0, chunk);
        }
        {
            std::unique_lock<std::mutex> lock(c->mutex);
            // Waits for the last buffer to be reported before closing, so that the close does not
            // cut off queued data.
            c->changed.wait(lock, [&] { return c->sent == count; });
        }
        // Closing is what ends the stream for Drain; the join below would otherwise never return.
        c->Close();
        reader.join();
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        rate = static_cast<double>(received) / seconds / 1e6;
        close(client);
    }
    TPEngineDestroy(engine);
    return rate;
}

void Throughput30K(benchmark::State& state)
{
    for (auto _ : state) {
        // The engine's connections use a 65536-byte send buffer; the plain loop gets the same.
        int sendBuffer = static_cast<int>(state.range(0));
        // Alternating rounds, the median of each: the machine is shared and noisy.
        std::vector<double> plains, engines;
        for (int round = 0; round < kRounds; ++round) {
            // Each run has a port of its own, odd ones from 33001 for the plain loop and even ones
            // from 33002 for the engine, so a connection lingering from an earlier round is not in
            // the way.
            plains.push_back(PlainSendLoop("127.91.0.1", 33001 + 2 * round, sendBuffer));
            engines.push_back(EngineSend("127.91.0.2", 33002 + 2 * round, sendBuffer));
        }
        std::sort(plains.begin(), plains.end());
        std::sort(engines.begin(), engines.end());
        // Index 2 of five sorted rates, so one unusually slow or fast round does not move the
        // result.
        double plain = plains[kRounds / 2];
        double engine = engines[kRounds / 2];
        state.counters["plain_MBps"] = plain;
        state.counters["engine_MBps"] = engine;
        // 100 means equal speed; 900 against a plain 1000 gives 90.
        state.counters["engine_pct_of_plain"] = 100.0 * engine / plain;
    }
}
// The two cases are a fixed 65536-byte send buffer and, with 0, the kernel's own sizing.
BENCHMARK(Throughput30K)->Arg(65536)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void Connections5000(benchmark::State& state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    TPEngine* engine = TPEngineCreate(0);
    {
        BenchServer server(engine, true);
        server.Listen("127.91.0.3", 33100);
        std::vector<int> clients;
        // At i = 3, 7, 11 the loop stops until 4, 8, 12 connections have been accepted, so no more
        // than four are ever waiting.
        for (size_t i = 0; i < n; ++i) {
            int fd = ConnectBlocking("127.91.0.3", 33100);
            if (fd < 0) {
                state.SkipWithError("connect failed");
                break;
            }
            clients.push_back(fd);
            // The listener's backlog is 5: keep the accepts close behind.
            if (i % 4 == 3)
                server.WaitCount(i + 1);
        }
        // Covers the connections since the last full group of four, and the shorter list left by a
        // failed connect.
        server.WaitCount(clients.size());
        char message[32] = {1};
        char reply[32];
        for (auto _ : state) {
            std::vector<double> us;
            us.reserve(clients.size() * 3);
            for (int round = 0; round < 3; ++round) {
                // One message is under way at a time here, so each sample is the latency of a
                // single echo while all the other connections sit idle.
                for (int fd : clients) {
                    auto start = Clock::now();
                    send(fd, message, sizeof message, MSG_NOSIGNAL);
                    if (!ReadExactly(fd, reply, sizeof reply)) {
                        state.SkipWithError("echo failed");
                        break;
                    }
                    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
                }
            }
            // Every connection busy at once: all send, then all read.
            auto start = Clock::now();
            // Sending everything before reading anything cannot block: each connection carries
            // just 32 bytes each way, which its socket buffers hold.
            for (int fd : clients)
                send(fd, message, sizeof message, MSG_NOSIGNAL);
            for (int fd : clients)
                ReadExactly(fd, reply, sizeof reply);
            double burst = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            std::sort(us.begin(), us.end());
            state.counters["connections"] = static_cast<double>(clients.size());
            // With 5000 clients and three rounds there are 15000 sorted samples: the median is at
            // index 7500 and the 99th percentile at 14850.
            state.counters["rtt_median_us"] = us[us.size() / 2];
            state.counters["rtt_p99_us"] = us[us.size() * 99 / 100];
            state.counters["all_at_once_ms"] = burst;
        }
        for (int fd : clients)
            close(fd);
    }
    // Comes after the inner scope, so the listener and all its connections are gone before their
    // engine.
    TPEngineDestroy(engine);
}
BENCHMARK(Connections5000)->Arg(5000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // The engine raises the descriptor limit itself; do it before the first engine here
    // too, since the plain loop runs first.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        // A process may raise its soft limit up to the hard one without privileges. Both ends of
        // every connection live in this process, so 5000 connections take more than 10000
        // descriptors.
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
