// Hostile and careless clients against one simulated device, each beside a baseline of
// the same run:
//   device_connect_load connects [threads] [seconds] [server cpus] [client cpus]
//     connect, login, close from `threads` threads against the device, then against a
//     plain accept loop; then a burst of 1000 connects at once to each.
//   device_connect_load pipeline [seconds] [server cpus] [client cpus]
//     a streaming client alone, then beside a client that pipelines configuration
//     queries without reading: the streamer's frame gaps and the pipeliner's memory.
// cpus are lists like 0-3 or 2,5. Loopback only; every loop is bounded.
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench/CFrameGenerator.h"
#include "bench/CLatencyStats.h"
#include "bench/CProcessStats.h"
#include "device/CDevice.h"
#include "device/connections/CDataCenter.h"
#include "device/media/CChannel.h"
#include "provider/CAVFrame.h"
#include "testkit/DeviceViewer.h"
#include "tools/DebugOutput.h"

namespace {

using Clock = std::chrono::steady_clock;
// The simulated device and the plain server share this port and differ by loopback address, so the
// clients need only change the address.
constexpr int kPort = 37777;

uint64_t Micros(Clock::duration d)
{
    return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(d).count());
}

// Returns a running device or null. Init reports success with 0 but Start with 1, hence the two
// different tests. After a failure of either the device is wound down here; after success the
// caller must call Stop and then Uninit. Widening the address unit by unit is correct because it
// is plain ASCII.
std::unique_ptr<CDevice> StartDevice(const std::string& ip, int channels)
{
    auto device = std::make_unique<CDevice>(channels);
    std::u16string wide(ip.begin(), ip.end());
    if (device->Init() != 0 || device->Start(kPort, wide.c_str()) != 1) {
        device->Stop();
        device->Uninit();
        return nullptr;
    }
    return device;
}

// The address must be dotted IPv4, since inet_pton resolves no host names.
sockaddr_in Address(const std::string& ip)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(kPort));
    inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    return a;
}

// The baseline: one thread that accepts, reads one message, answers a 32-byte header
// and closes after the client; the kernel's largest backlog.
class PlainServer {
public:
    // SO_REUSEADDR lets the bind succeed while connections of an earlier run are still in
    // TIME_WAIT. On failure no thread is started and the destructor closes the socket.
    bool Start(const std::string& ip)
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a = Address(ip);
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(m_fd, SOMAXCONN) != 0)
            return false;
        m_thread = std::thread([this] { Run(); });
        return true;
    }
    // The join comes before the close, so Run can't poll or accept on a descriptor that is already
    // closed. An idle thread sees m_stop within about 100 ms, a busy one after its current client.
    ~PlainServer()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            close(m_fd);
    }

private:
    void Run()
    {
        while (!m_stop.load()) {
            // The timeout lets the loop look at m_stop again when no client comes; a bare accept
            // would block and the destructor's join would hang.
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            int c = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            // One client is served from start to end before the next accept; the others wait in
            // the kernel's backlog, where their connects can already complete.
            DeviceClient peer(c);
            std::vector<uint8_t> message;
            if (peer.ReadMessage(message, 2000)) {
                uint8_t reply[32] = {0xB0};
                peer.SendBytes(reply, sizeof reply);
                // As the device does: the client closes first (and keeps the TIME_WAIT,
                // which costs its next connect a port search).
                peer.WaitEof(2000);
            }
        }
    }
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

struct CycleStats {
    // Both hold microseconds and get one sample from each successful cycle, so their counts are
    // equal; a failed cycle adds only to failures.
    CLatencyStats connect, cycle;
    uint64_t failures = 0;
};

// Connect, login, read the reply, close; from `threads` threads for `seconds`.
CycleStats Cycles(const std::string& ip, int threads, int seconds, const std::string& cpus)
{
    // Sized before the threads start and never resized: each worker writes only its own element,
    // so no lock is needed and the references stay valid.
    std::vector<CycleStats> perThread(static_cast<size_t>(threads));
    // One deadline for all workers, tested only between cycles, so the last cycle may run past it.
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            CProcessStats::PinTo(cpus);
            CycleStats& s = perThread[size_t(t)];
            const uint8_t login[32] = {0xA0};
            std::vector<uint8_t> reply;
            while (Clock::now() < until) {
                const auto t0 = Clock::now();
                DeviceClient client;
                bool ok = client.Connect(ip, kPort);
                const auto t1 = Clock::now();
                ok = ok && client.SendBytes(login, sizeof login) && client.ReadMessage(reply);
                // Closing is part of the cycle's time and also happens after a failure, so a
                // failed attempt doesn't keep its connection.
                client.Close();
                if (!ok) {
                    ++s.failures;
                    continue;
                }
                s.connect.Add(Micros(t1 - t0));
                s.cycle.Add(Micros(Clock::now() - t0));
            }
        });
    // The merge may start only after every worker is joined, because they fill their elements
    // without locks.
    CycleStats all;
    for (auto& w : workers)
        w.join();
    for (auto& s : perThread) {
        all.connect.Merge(s.connect);
        all.cycle.Merge(s.cycle);
        all.failures += s.failures;
    }
    return all;
}

// 1000 non-blocking connects at once; the time each took to complete.
CLatencyStats Burst(const std::string& ip, int count, uint64_t* failed)
{
    const sockaddr_in a = Address(ip);
    int ep = epoll_create1(EPOLL_CLOEXEC);
    std::vector<int> fds;
    std::vector<Clock::time_point> started;
    for (int i = 0; i < count; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        started.push_back(Clock::now());
        // A non-blocking connect normally returns at once with EINPROGRESS; the outcome is read
        // later from SO_ERROR, so the return value says little.
        connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
        epoll_event e{};
        e.events = EPOLLOUT;
        // The index, not the descriptor, goes into the event, because it finds both the socket and
        // its start time.
        e.data.u32 = uint32_t(i);
        epoll_ctl(ep, EPOLL_CTL_ADD, fd, &e);
        fds.push_back(fd);
    }
    CLatencyStats stats;
    const auto until = Clock::now() + std::chrono::seconds(10);
    epoll_event events[256];
    while (stats.Count() + *failed < size_t(count) && Clock::now() < until) {
        int n = epoll_wait(ep, events, 256, 100);
        for (int k = 0; k < n; ++k) {
            const uint32_t i = events[k].data.u32;
            int error = 0;
            socklen_t length = sizeof error;
            // epoll reports a refused connect too, so the event alone doesn't mean success;
            // SO_ERROR is 0 only if the connection stands.
            getsockopt(fds[i], SOL_SOCKET, SO_ERROR, &error, &length);
            if (error == 0)
                stats.Add(Micros(Clock::now() - started[i]));
            else
                ++*failed;
            // The watch is level-triggered: a connected socket stays writable, would be reported
            // on each wait and would be counted again.
            epoll_ctl(ep, EPOLL_CTL_DEL, fds[i], nullptr);
        }
    }
    // The sockets stay open until here, so early connections don't make room for the later ones by
    // closing.
    for (int fd : fds)
        close(fd);
    close(ep);
    return stats;
}

void Print(const char* what, const CLatencyStats& s)
{
    std::printf("  %-22s n %7zu  p50 %7.3f ms  p99 %7.3f ms  max %8.3f ms\n", what, s.Count(), s.Percentile(50) / 1000.0,
                s.Percentile(99) / 1000.0, s.Max() / 1000.0);
}

// The servers run in a child process on their own cpus, so the clients share nothing of
// theirs (descriptor table, address space, allocator).
int Connects(int threads, int seconds, const std::string& serverCpus, const std::string& clientCpus)
{
    // `ready` brings one byte from the child, R for started or F for failed. Nothing is ever
    // written to `done`: closing its write end is the signal to stop.
    int ready[2], done[2];
    if (pipe(ready) != 0 || pipe(done) != 0)
        return 1;
    const pid_t child = fork();
    if (child == 0) {
        CProcessStats::PinTo(serverCpus); // the device's threads and the plain server inherit it
        close(ready[0]);
        // The child must drop its copy of this write end, or its read below would never see the
        // end of the pipe.
        close(done[1]);
        auto device = StartDevice("127.42.0.1", 4);
        PlainServer plain;
        const char ok = device && plain.Start("127.42.0.2") ? 'R' : 'F';
        (void)!write(ready[1], &ok, 1);
        // Blocks until the parent closes its end, which the kernel also does if the parent exits
        // early, so the child doesn't outlive it for long.
        char end;
        (void)!read(done[0], &end, 1); // the parent's close
        if (device) {
            device->Stop();
            device->Uninit();
        }
        // Leaves without running destructors or flushing output buffers copied from the parent by
        // the fork; the device has been stopped explicitly just before.
        _exit(0);
    }
    // Without this, a child that died before reporting would leave the read below waiting forever
    // on a write end held by the parent itself.
    close(ready[1]);
    close(done[0]);
    char state = 0;
    if (read(ready[0], &state, 1) != 1 || state != 'R') {
        std::printf("start failed\n");
        return 1;
    }
    // Done after the fork, so the child doesn't take over the clients' cpus.
    CProcessStats::PinTo(clientCpus);
    std::printf("connect, login, close: %d threads, %d s each, server cpus %s, client cpus %s\n", threads, seconds,
                serverCpus.c_str(), clientCpus.c_str());
    // The two runs follow one another, so neither server competes with the other's load for the
    // same cpus.
    CycleStats d = Cycles("127.42.0.1", threads, seconds, clientCpus);
    CycleStats p = Cycles("127.42.0.2", threads, seconds, clientCpus);
    std::printf(" device: %.0f cycles/s, %llu failed\n", double(d.cycle.Count()) / seconds,
                (unsigned long long)d.failures);
    Print("connect", d.connect);
    Print("connect+login+close", d.cycle);
    std::printf(" plain accept loop: %.0f cycles/s, %llu failed\n", double(p.cycle.Count()) / seconds,
                (unsigned long long)p.failures);
    Print("connect", p.connect);
    Print("connect+login+close", p.cycle);
    // The floor of 1 microsecond prevents a division by zero when the baseline has no samples. A
    // p99 of 300 against 150 microseconds prints 2.00.
    std::printf(" p99 ratio device/plain: connect %.2f, cycle %.2f\n",
                double(d.connect.Percentile(99)) / double(std::max<uint64_t>(1, p.connect.Percentile(99))),
                double(d.cycle.Percentile(99)) / double(std::max<uint64_t>(1, p.cycle.Percentile(99))));

    uint64_t deviceFailed = 0, plainFailed = 0;
    CLatencyStats bd = Burst("127.42.0.1", 1000, &deviceFailed);
    std::this_thread::sleep_for(std::chrono::seconds(1)); // the device closes the burst
    CLatencyStats bp = Burst("127.42.0.2", 1000, &plainFailed);
    std::printf(" burst of 1000 connects at once (%llu / %llu failed):\n", (unsigned long long)deviceFailed,
                (unsigned long long)plainFailed);
    Print("device", bd);
    Print("plain accept loop", bp);
    // Ends the child's blocking read; waitpid then waits for its shutdown.
    close(done[1]);
    waitpid(child, nullptr, 0);
    // Only the device is judged; the baseline is for comparison. The limits are in microseconds,
    // so 100000 is 100 ms. The test for 1000 samples catches connects that neither succeeded nor
    // failed in time.
    const bool ok = d.failures == 0 && deviceFailed == 0 && bd.Count() == 1000 && bd.Max() < 100000 &&
                    d.cycle.Max() < 100000;
    std::printf("%s\n", ok ? "OK: no connect over 100 ms" : "MISSED");
    return ok ? 0 : 1;
}

// ---- pipeline ----

// Reads the streamer's sub-connection and keeps the longest gap between frame starts.
struct Streamer {
    // Atomic because the reading thread updates these while the main thread takes and clears them
    // between the phases.
    std::atomic<uint64_t> longestGapUs{0};
    std::atomic<uint64_t> frames{0};
    std::atomic<bool> stop{false};

    // Ends when `stop` is set or a read fails. The flag is seen only between messages, so a reader
    // waiting for data also needs the device to stop.
    void Run(DeviceClient& client)
    {
        std::vector<uint8_t> m;
        Clock::time_point last{};
        while (!stop.load() && client.ReadMessage(m)) {
            // Only a message of type 0xBC with the tag right after its 32-byte header begins a
            // frame; other messages and later chunks are passed over. The size test comes first
            // because the comparison reads bytes 32 to 35.
            if (m.size() < 36 || m[0] != 0xBC || std::memcmp(m.data() + 32, "QVAV", 4) != 0)
                continue;
            const auto now = Clock::now();
            // The first frame has no predecessor, so it sets the time without recording a gap.
            if (last != Clock::time_point{})
                longestGapUs.store(std::max(longestGapUs.load(), Micros(now - last)));
            last = now;
            ++frames;
        }
    }
    // Reads and clears in one step, so each phase gets its own maximum. Run keeps the time of the
    // last frame, so a gap that spans the change of phase counts in the new one.
    uint64_t TakeLongestGap() { return longestGapUs.exchange(0); }
};

// Covers the whole process: in the pipeline mode the device and its clients share one heap, so
// their allocations are included as well.
size_t AllocatedBytes()
{
    return mallinfo2().uordblks;
}

int Pipeline(int seconds, const std::string& serverCpus, const std::string& clientCpus)
{
    // Threads inherit the affinity of the thread that starts them. The device and the feeder start
    // under this setting; the reader, writer and sampler start after the change to the client cpus
    // below.
    CProcessStats::PinTo(serverCpus);
    const std::string ip = "127.42.0.3";
    auto device = StartDevice(ip, 1);
    if (!device) {
        std::printf("start failed\n");
        return 1;
    }
    std::atomic<bool> feeding{true};
    std::thread feeder([&] {
        // 2,000,000 bits a second at 25 frames a second is 10,000 bytes a frame on average, one
        // every 40 ms.
        CFrameGenerator frames(2000000, 25);
        auto next = Clock::now();
        for (uint32_t sequence = 0; feeding.load(); ++sequence) {
            CAVFrame frame;
            frame.Length = frames.Build(sequence, 0, 0);
            frame.Data = frames.MutableData();
            device->GetChannel(0)->OnReceiveFrame(&frame);
            // Advances from the previous due time, not from now, so small delays don't add up;
            // after a long one the late frames follow without a pause.
            next += std::chrono::milliseconds(40);
            std::this_thread::sleep_until(next);
        }
    });

    CProcessStats::PinTo(clientCpus);
    DeviceViewer sub;
    if (!sub.Open(ip, kPort, 0)) {
        std::printf("subscribe failed\n");
        return 1;
    }
    Streamer streamer;
    std::thread reader([&] { streamer.Run(sub.sub); });
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const uint64_t aloneGap = streamer.TakeLongestGap();
    const uint64_t aloneFrames = streamer.frames.exchange(0);

    // Taken before the pipelining client exists, as the level to compare the maximum and the final
    // figure with.
    const size_t allocatedBefore = AllocatedBytes();
    DeviceClient pipeliner;
    pipeliner.Connect(ip, kPort);
    const uint8_t login[32] = {0xA0};
    std::vector<uint8_t> reply;
    pipeliner.SendBytes(login, sizeof login);
    pipeliner.ReadMessage(reply);
    // The session from the login reply is what the sampler uses to ask the device how much it
    // holds for this client.
    const uint32_t session = DeviceClient::SessionOf(reply);
    // 20000 configuration queries (32 bytes, each answered with 2912 bytes), not read.
    constexpr int kQueries = 20000;
    // 640,000 bytes of queries call for 20000 * 2912 = 58,240,000 bytes of replies, about 55.5
    // MiB. Against the limit of 4.5 MiB below, this shows whether the device holds back while the
    // client isn't reading.
    std::vector<uint8_t> queries(size_t(kQueries) * 32, 0);
    for (int i = 0; i < kQueries; ++i) {
        queries[size_t(i) * 32] = 0xA3;
        queries[size_t(i) * 32 + 16] = 127;
    }
    // Sending needs its own thread: once the buffers are full it can block until replies are read,
    // and the main thread is the one that reads them.
    std::thread writer([&] { pipeliner.SendBytes(queries); });
    std::atomic<bool> sampling{true};
    // These two need no atomics: only the sampler touches them while it runs, and the main thread
    // reads them after the join. Peaks shorter than the 1 ms between samples can be missed.
    int64_t heldMax = 0;
    size_t allocatedMax = 0;
    std::thread sampler([&] {
        while (sampling.load()) {
            heldMax = std::max(heldMax, device->DataCenter()->HeldBytes(session, 0));
            allocatedMax = std::max(allocatedMax, AllocatedBytes());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    int replies = 0;
    // Reading starts only after the idle phase and stops at the last expected reply or the first
    // failed read, so a lost connection shows as a count below kQueries.
    while (replies < kQueries && pipeliner.ReadMessage(reply))
        ++replies;
    // Joined after the replies are drained; joined earlier, it could wait forever for a writer
    // that is itself waiting for this thread to read.
    writer.join();
    sampling = false;
    sampler.join();
    // Covers the idle phase and the draining, so a stall of the streamer in either one counts.
    const uint64_t besideGap = streamer.TakeLongestGap();
    const uint64_t besideFrames = streamer.frames.exchange(0);
    pipeliner.Close();
    std::this_thread::sleep_for(std::chrono::seconds(1)); // the reaper frees it
    const size_t allocatedAfter = AllocatedBytes();

    streamer.stop = true;
    feeding = false;
    // The feeder uses the device's channel, so it must be finished before the device stops. The
    // reader is joined last, because stopping the device ends a read it may be blocked in.
    feeder.join();
    device->Stop();
    device->Uninit();
    reader.join();

    std::printf("pipelining client beside a streaming client (2 Mbit/s, 25 fps), %d s each phase\n", seconds);
    std::printf("  streamer alone:       %llu frames, longest gap %.1f ms\n", (unsigned long long)aloneFrames,
                aloneGap / 1000.0);
    std::printf("  beside the pipeliner: %llu frames, longest gap %.1f ms\n", (unsigned long long)besideFrames,
                besideGap / 1000.0);
    std::printf("  pipeliner: %d of %d replies; replies queued at most %.2f MiB; heap in use %.2f MiB before, "
                "%.2f MiB at most, %.2f MiB after its close\n",
                replies, kQueries, heldMax / 1048576.0, allocatedBefore / 1048576.0, allocatedMax / 1048576.0,
                allocatedAfter / 1048576.0);
    // The streamer's gap must stay under 100 ms and the queue under 4,718,592 bytes; the gap
    // measured alone is printed but not judged.
    const bool ok = replies == kQueries && besideGap < 100000 && heldMax < int64_t(4.5 * 1048576);
    std::printf("%s\n", ok ? "OK" : "MISSED");
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    // The burst alone opens 1000 sockets at once. The limit is raised before the fork, so the
    // server process inherits it for its own ends of the connections.
    CProcessStats::RaiseDescriptorLimit(20000);
    // Takes the debug text and drops it, so it doesn't mix with the results.
    SetDebugCapture([](const std::string&) {});
    const std::string mode = argc > 1 ? argv[1] : "";
    // Gives the fallback for arguments left out at the end. Arguments go by position, so setting
    // the client cpus means giving all the ones before them.
    auto arg = [&](int i, const char* fallback) { return std::string(argc > i ? argv[i] : fallback); };
    if (mode == "connects")
        return Connects(std::atoi(arg(2, "8").c_str()), std::atoi(arg(3, "20").c_str()), arg(4, ""), arg(5, ""));
    if (mode == "pipeline")
        return Pipeline(std::atoi(arg(2, "5").c_str()), arg(3, ""), arg(4, ""));
    // An unknown or absent mode ends with 2, apart from the 1 that both modes return for a failed
    // start or a missed limit.
    std::fprintf(stderr, "usage: device_connect_load connects [threads] [seconds] [server cpus] [client cpus]\n"
                         "       device_connect_load pipeline [seconds] [server cpus] [client cpus]\n");
    return 2;
}
