// Start and stop of one simulated device, and one login round trip.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <chrono>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "device/CDevice.h"
#include "tools/ByteOrder.h"

namespace {

using Clock = std::chrono::steady_clock;

// Gives each n from 0 to 62499 its own loopback address: n = 1000 yields 5 and 1 for the last two
// parts, n = 249 yields 1 and 250.
std::string Address(int n)
{
    return "127.30." + std::to_string(n / 250 % 250 + 1) + "." + std::to_string(n % 250 + 1);
}

int FreePort(const std::string& ip)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    // The port is still zero here, so bind lets the kernel choose one; getsockname reads it back,
    // and the close below frees it for the device to bind.
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

int ConnectTo(const std::string& ip, int port)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

bool LoginRoundTrip(int s)
{
    uint8_t m[32] = {0xA0};
    if (send(s, m, sizeof m, MSG_NOSIGNAL) != 32)
        return false;
    uint8_t r[32];
    size_t got = 0;
    // TCP may deliver the 32 bytes in pieces, say 20 and then 12, so reading goes on until all are
    // in; a closed peer (0) or an error (-1) counts as failure.
    while (got < 32) {
        ssize_t n = recv(s, r + got, 32 - got, 0);
        if (n <= 0)
            return false;
        got += size_t(n);
    }
    return r[0] == 0xB0;
}

struct Running {
    std::unique_ptr<CDevice> device;
    std::string ip;
    int port = 0;
};

Running Launch(int n, int channels)
{
    Running r;
    r.ip = Address(n);
    r.port = FreePort(r.ip);
    r.device = std::make_unique<CDevice>(channels);
    r.device->Init();
    // Widening char by char is enough, since the address holds only digits and dots.
    std::u16string wide(r.ip.begin(), r.ip.end());
    r.device->Start(r.port, wide.c_str());
    return r;
}

void BM_DeviceInit(benchmark::State& state)
{
    for (auto _ : state) {
        CDevice device(16);
        auto t0 = Clock::now();
        device.Init();
        // Only Init lies between the two clock readings; Stop and Uninit run outside the reported
        // time.
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        device.Stop();
        device.Uninit();
    }
}
BENCHMARK(BM_DeviceInit)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_DeviceStart(benchmark::State& state)
{
    int n = 0;
    for (auto _ : state) {
        CDevice device(16);
        device.Init();
        // A new address each round, so no device binds where the previous one just listened.
        std::string ip = Address(n++);
        std::u16string wide(ip.begin(), ip.end());
        int port = FreePort(ip);
        auto t0 = Clock::now();
        int started = device.Start(port, wide.c_str());
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        if (started != 1)
            state.SkipWithError("start failed");
        device.Stop();
        device.Uninit();
    }
}
BENCHMARK(BM_DeviceStart)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_DeviceStopWithClients(benchmark::State& state)
{
    const int clients = int(state.range(0));
    int n = 1000;
    for (auto _ : state) {
        Running r = Launch(n++, 16);
        std::vector<int> sockets;
        for (int i = 0; i < clients; ++i) {
            int s = ConnectTo(r.ip, r.port);
            if (s < 0 || !LoginRoundTrip(s)) {
                // SkipWithError only marks the run as failed and the break leaves just the client
                // loop, so the device below is still stopped and uninitialised.
                state.SkipWithError("client failed");
                break;
            }
            sockets.push_back(s);
        }
        // The clock starts once the clients are logged in, and their sockets close only after
        // Stop, so Stop meets them still connected.
        auto t0 = Clock::now();
        r.device->Stop();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        r.device->Uninit();
        for (int s : sockets)
            close(s);
    }
}
// Zero clients gives the baseline against which the run with 50 shows the cost of closing
// connections.
BENCHMARK(BM_DeviceStopWithClients)->Arg(0)->Arg(50)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_LoginRoundTrip(benchmark::State& state)
{
    Running r = Launch(2000, 16);
    int s = ConnectTo(r.ip, r.port);
    // One connection serves all rounds, so launch and connect stay out of the timing.
    for (auto _ : state)
        if (!LoginRoundTrip(s))
            state.SkipWithError("login failed");
    close(s);
    r.device->Stop();
    r.device->Uninit();
}
BENCHMARK(BM_LoginRoundTrip)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
