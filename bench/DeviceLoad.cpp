// Load figures of the device server that a micro-benchmark cannot give:
//   device_load idle <devices> <seconds>   many idle devices: start time, memory, CPU
//   device_load logins <clients> [address]  login round trips with all logins in flight
// TW_QUIET=1 discards the debug lines.
// Loopback only; every loop is bounded.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <string>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "device/CDevice.h"
#include "testkit/DeviceClient.h"
#include "tools/DebugOutput.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// The second field of statm is the resident size in pages. With 4096-byte pages each counts as 4
// KiB, so 1000 pages give 4000. An unreadable file gives 0.
long RssKiB()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Reads the kernel's own count for this process. The number starts after the 8 characters of
// "Threads:", and atoi skips the blanks before it. Returns -1 when the line is not found.
int Threads()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0)
            return std::atoi(line.c_str() + 8);
    return -1;
}

// User plus system time of the whole process, over all its threads. Callers take the difference of
// two readings.
double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::string Address(int n)
{
    return "127.40." + std::to_string(n / 250 % 250 + 1) + "." + std::to_string(n % 250 + 1);
}

// Lifts the soft limit to the hard one, which needs no privilege.
void RaiseDescriptorLimit()
{
    rlimit l{};
    getrlimit(RLIMIT_NOFILE, &l);
    l.rlim_cur = l.rlim_max;
    setrlimit(RLIMIT_NOFILE, &l);
}

// Starts the devices one after another, then measures memory, threads and CPU while nobody
// connects. A failed start ends the series, but the devices already running are still measured and
// stopped, and the result is 1.
int Idle(int count, int seconds)
{
    const int port = 37777;
    long rssBefore = RssKiB();
    int threadsBefore = Threads();
    std::vector<std::unique_ptr<CDevice>> devices;
    auto t0 = Clock::now();
    for (int i = 0; i < count; ++i) {
        auto d = std::make_unique<CDevice>(16);
        std::string ip = Address(i);
        // Widening character by character is correct here because the address holds only ASCII
        // digits and dots.
        std::u16string wide(ip.begin(), ip.end());
        if (d->Init() != 0 || d->Start(port, wide.c_str()) != 1) {
            std::printf("device %d failed (errno %d); stopping at %d devices\n", i, d->LastSystemError(), i);
            // The failed device never enters the list, so the stop loop at the end would miss it.
            d->Stop();
            d->Uninit();
            break;
        }
        devices.push_back(std::move(d));
    }
    double startAll = Seconds(Clock::now() - t0);
    const int started = int(devices.size());
    // Let the start-up settle before the idle window.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    long rssAfter = RssKiB();
    double cpu0 = CpuSeconds();
    auto w0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    // Divides by the measured length of the window, as the sleep may overrun: 0.05 CPU seconds in
    // 10 s are 0.5% of one core.
    double idleCpu = (CpuSeconds() - cpu0) / Seconds(Clock::now() - w0);
    // The per-device figures divide by at least 1, so a run in which no device started still
    // prints.
    std::printf("devices started: %d in %.2f s (%.2f ms each)\n", started, startAll, 1000 * startAll / std::max(1, started));
    std::printf("threads: %d (%.1f per device)\n", Threads(), double(Threads() - threadsBefore) / std::max(1, started));
    std::printf("resident memory: %.1f MiB total, %.0f KiB per idle device\n", double(rssAfter - rssBefore) / 1024,
                double(rssAfter - rssBefore) / std::max(1, started));
    std::printf("idle CPU over %d s: %.3f%% of one core\n", seconds, 100 * idleCpu);
    auto s0 = Clock::now();
    for (auto& d : devices) {
        d->Stop();
        d->Uninit();
    }
    std::printf("stopped all in %.2f s\n", Seconds(Clock::now() - s0));
    return started == count ? 0 : 1;
}

// Connects the clients to one device first, then sends a login on each connection and times the
// replies. A failed connect ends the connecting, and the run goes on with the clients it has.
int Logins(int clients, const char* address)
{
    const std::string ip = address ? address : "127.41.0.1";
    const int port = 37777;
    CDevice device(16);
    std::u16string wide(ip.begin(), ip.end());
    if (device.Init() != 0 || device.Start(port, wide.c_str()) != 1) {
        std::printf("device start failed\n");
        return 1;
    }
    std::vector<DeviceClient> sockets;
    for (int i = 0; i < clients; ++i) {
        DeviceClient s;
        if (!s.Connect(ip, port)) {
            std::printf("connect %d failed\n", i);
            break;
        }
        // The reader drains each socket until recv fails; on a blocking socket it would hang there
        // and leave the other replies waiting.
        fcntl(s.fd(), F_SETFL, O_NONBLOCK);
        // The listener's backlog is 5: paced connects keep its accept queue from
        // overflowing into SYN retransmissions, which would time the connects, not the logins.
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        sockets.push_back(std::move(s));
    }
    int ep = epoll_create1(0);
    for (size_t i = 0; i < sockets.size(); ++i) {
        epoll_event e{};
        e.events = EPOLLIN;
        // The event carries the index and not the descriptor, as it selects the entry in sockets,
        // got, sent and queued alike.
        e.data.u64 = i;
        epoll_ctl(ep, EPOLL_CTL_ADD, sockets[i].fd(), &e);
    }
    std::vector<Clock::time_point> sent(sockets.size());
    // Sized once, because atomics cannot be moved and the vector could not grow. A set flag tells
    // the reader that sent[i] has been written.
    std::vector<std::atomic<bool>> queued(sockets.size());
    std::vector<double> latencyMs;
    // Replies are read on their own thread while the logins go out, so a reply's time is
    // not the time the sender took to send the others.
    std::thread reader([&] {
        std::vector<int> got(sockets.size(), 0);
        auto deadline = Clock::now() + std::chrono::seconds(10);
        epoll_event events[256];
        // Ends when every login is answered or after 10 s. The 100 ms limit on epoll_wait makes
        // the deadline count even when nothing arrives.
        while (latencyMs.size() < sockets.size() && Clock::now() < deadline) {
            int n = epoll_wait(ep, events, 256, 100);
            for (int k = 0; k < n; ++k) {
                size_t i = events[k].data.u64;
                uint8_t buf[64];
                ssize_t r;
                while ((r = recv(sockets[i].fd(), buf, sizeof buf, 0)) > 0) {
                    // True just once, when the total reaches 32 bytes. A reply arriving as 20 and
                    // then 12 bytes is timed at the second part, and data after that adds no
                    // further entry.
                    bool done = got[i] < 32 && got[i] + r >= 32;
                    got[i] += int(r);
                    if (done && queued[i].load(std::memory_order_acquire))
                        latencyMs.push_back(1000 * Seconds(Clock::now() - sent[i]));
                }
            }
        }
    });
    uint8_t login[32] = {0xA0};
    // Every login goes out as fast as one thread can send them.
    for (size_t i = 0; i < sockets.size(); ++i) {
        // The order matters: the time is written, published by the release store, and only then is
        // the login sent. If the flag came after the send, a quick reply could find it unset and
        // go uncounted.
        sent[i] = Clock::now();
        queued[i].store(true, std::memory_order_release);
        // MSG_NOSIGNAL turns a connection closed by the peer into an error return instead of a
        // SIGPIPE that would end the process.
        send(sockets[i].fd(), login, sizeof login, MSG_NOSIGNAL);
    }
    // The reader owns latencyMs until this point; sorting it earlier would be a data race.
    reader.join();
    std::sort(latencyMs.begin(), latencyMs.end());
    // Picks the entry at p * count from the sorted list: with 1000 replies p50 is entry 500 and
    // p99 entry 990, counted from 0. The index is held to the last entry, and an empty list gives
    // 0.
    auto pct = [&](double p) {
        return latencyMs.empty() ? 0.0 : latencyMs[std::min(latencyMs.size() - 1, size_t(p * double(latencyMs.size())))];
    };
    std::printf("logins answered: %zu of %zu\n", latencyMs.size(), sockets.size());
    std::printf("login round trip: p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", pct(0.50), pct(0.99),
                latencyMs.empty() ? 0.0 : latencyMs.back());
    close(ep);
    for (DeviceClient& s : sockets)
        s.Close();
    device.Stop();
    device.Uninit();
    return latencyMs.size() == sockets.size() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    RaiseDescriptorLimit();
    // Just the presence of the variable is tested, so TW_QUIET=0 silences the lines as well.
    if (getenv("TW_QUIET"))
        SetDebugCapture([](const std::string&) {});
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "idle")
        return Idle(argc > 2 ? std::atoi(argv[2]) : 1000, argc > 3 ? std::atoi(argv[3]) : 10);
    if (mode == "logins")
        return Logins(argc > 2 ? std::atoi(argv[2]) : 1000, argc > 3 ? argv[3] : nullptr);
    std::fprintf(stderr, "usage: device_load idle [devices] [seconds] | logins [clients]\n");
    return 2;
}
