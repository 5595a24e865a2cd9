// Live relay against a direct viewer, in one run: device B is fed; device A's channel is
// fed by a live source of B (liblumora.so over libzadizuri.so). One viewer watches B
// directly, one watches A; both are SDK plays, so they cost the same. Each frame carries
// its feed time, so the added latency is the relayed frame's minus the direct one's.
//
//   live_relay_bench [--mode=paced|flood] [--seconds=N] [--bitrate=BPS] [--fps=N] [--frame=BYTES]
//
// paced: --bitrate at --fps (I-frame every 25, four times a P-frame). flood: frames of
// --frame bytes as fast as the feeder goes, for the relayed/direct frame-rate ratio.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchFrame.h"
#include "bench/CFeedPacer.h"
#include "bench/CLatencyStats.h"
#include "bench/CProcessStats.h"
#include "device/CDevice.h"
#include "device/discovery/CDeviceRegistry.h"
#include "device/media/CChannel.h"
#include "provider/Lumora.h"
#include "sdk/zadizuri/Zadizuri.h"
#include "tools/ByteOrder.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kTimeOffset = 32; // u64 nanoseconds of the feed, in the bench's own bytes

uint64_t NowNs()
{
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
}

struct Options {
    std::string mode = "paced";
    int seconds = 60;
    int bitRate = 4'000'000;
    int frameRate = 25;
    int frameBytes = 50'000;
};

// One viewer: its per-sequence arrival latencies and the frames that came intact.
struct Viewer {
    std::mutex lock;
    std::vector<int64_t> latencyNs; // by sequence; -1 not (yet) seen
    std::atomic<uint64_t> intact{0}, broken{0};

    static void OnData(int32_t, uint32_t, const uint8_t* data, uint32_t length, int32_t, uintptr_t user)
    {
        auto* self = reinterpret_cast<Viewer*>(user);
        const uint64_t now = NowNs();
        if (length < 40 || std::memcmp(data, "QVAV", 4) != 0 || getU32(data + BenchFrame::kLengthOffset) != length) {
            ++self->broken;
            return;
        }
        const uint32_t sequence = getU32(data + BenchFrame::kSequenceOffset);
        uint64_t sent = 0;
        std::memcpy(&sent, data + kTimeOffset, sizeof sent);
        ++self->intact;
        std::lock_guard<std::mutex> guard(self->lock);
        if (sequence < self->latencyNs.size())
            self->latencyNs[sequence] = int64_t(now - sent);
    }
};

struct Device {
    Device(const std::string& ip, int port, int channels) : ip(ip), port(port), device(channels)
    {
        std::u16string wide(ip.begin(), ip.end());
        ok = device.Init() == 0 && device.Start(port, wide.c_str()) == 1;
    }
    ~Device()
    {
        device.Stop();
        device.Uninit();
    }
    std::string ip;
    int port;
    CDevice device;
    bool ok = false;
};

int32_t Watch(const Device& d, Viewer* viewer)
{
    int error = 0;
    int32_t login = ZdzLogin(d.ip.c_str(), uint16_t(d.port), "", "", nullptr, &error);
    int32_t play = login ? ZdzStartLive(login, 0, 0) : 0;
    if (play)
        ZdzSetLiveCallback(play, &Viewer::OnData, reinterpret_cast<uintptr_t>(viewer), 0x1f);
    return play;
}

void Usage()
{
    std::fprintf(stderr, "usage: live_relay_bench [--mode=paced|flood] [--seconds=N] [--bitrate=BPS] [--fps=N] "
                         "[--frame=BYTES]\n");
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](const char* key) { return a.rfind(key, 0) == 0 ? a.substr(std::strlen(key)) : std::string(); };
        if (!value("--mode=").empty())
            o.mode = value("--mode=");
        else if (!value("--seconds=").empty())
            o.seconds = std::stoi(value("--seconds="));
        else if (!value("--bitrate=").empty())
            o.bitRate = std::stoi(value("--bitrate="));
        else if (!value("--fps=").empty())
            o.frameRate = std::stoi(value("--fps="));
        else if (!value("--frame=").empty())
            o.frameBytes = std::stoi(value("--frame="));
        else {
            Usage();
            return 2;
        }
    }
    const bool flood = o.mode == "flood";
    CDeviceRegistry::Instance().SetDiscoveryEndpoint("127.255.255.255", 0); // loopback only
    const std::string net = "127.93." + std::to_string(1 + getpid() % 200) + ".";
    Device b(net + "1", 37777, 1), a(net + "2", 37777, 1);
    if (!b.ok || !a.ok || DEVICE_IniNetSDK() != 1) {
        std::fprintf(stderr, "live_relay_bench: devices or SDK did not start\n");
        return 1;
    }
    LoginDeviceInfor record;
    record.DeviceIP = b.ip;
    record.DevicePort = uint16_t(b.port);
    CLiveStreamSource source;
    if (DEVICE_RegisterDeviceSource(&record, &source) != 1) {
        std::fprintf(stderr, "live_relay_bench: the live source did not register\n");
        return 1;
    }
    DEVICE_AddStreamReceive(&source, a.device.Channels[0], 0);

    const size_t maxFrames = size_t(flood ? 2'000'000 : o.seconds * o.frameRate + 100);
    Viewer direct, relayed;
    direct.latencyNs.assign(maxFrames, -1);
    relayed.latencyNs.assign(maxFrames, -1);
    if (!Watch(b, &direct) || !Watch(a, &relayed)) {
        std::fprintf(stderr, "live_relay_bench: a viewer did not start\n");
        return 1;
    }
    while (b.device.Channels[0]->SubscriberCount() < 2 || a.device.Channels[0]->SubscriberCount() < 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    const int pBytes = flood ? o.frameBytes : std::max(64, o.bitRate / 8 / o.frameRate * 25 / 28);
    std::vector<uint8_t> frame(size_t(std::max(pBytes * 4, o.frameBytes)) + 64);
    CFeedPacer pacer(o.frameRate, 0, 1);
    const auto start = Clock::now();
    const ProcessSample before = CProcessStats::Sample();
    uint32_t sequence = 0;
    while (Clock::now() - start < std::chrono::seconds(o.seconds) && sequence < maxFrames) {
        if (!flood)
            pacer.WaitTick();
        const bool iFrame = flood || sequence % 25 == 0;
        const int length = flood ? o.frameBytes : (iFrame ? pBytes * 4 : pBytes);
        std::memcpy(frame.data(), "QVAV", 4);
        frame[4] = iFrame ? 0xFD : 0xFC;
        putU32(frame.data() + BenchFrame::kLengthOffset, uint32_t(length));
        putU32(frame.data() + BenchFrame::kSequenceOffset, sequence);
        const uint64_t now = NowNs();
        std::memcpy(frame.data() + kTimeOffset, &now, sizeof now);
        frame[23] = BenchFrame::HeaderChecksum(frame.data());
        CAVFrame av;
        av.Data = frame.data();
        av.Length = length;
        b.device.Channels[0]->OnReceiveFrame(&av);
        ++sequence;
        if (!flood)
            pacer.EndTick();
        else if (direct.intact.load() + 200 < sequence) // the feeder goes as fast as the direct path drains
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const ProcessSample after = CProcessStats::Sample();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count() - 0.5;

    CLatencyStats directStats, relayStats, addedStats;
    uint64_t directLost = 0, relayLost = 0;
    {
        std::lock_guard<std::mutex> g1(direct.lock);
        std::lock_guard<std::mutex> g2(relayed.lock);
        for (uint32_t s = 0; s < sequence; ++s) {
            const int64_t d = direct.latencyNs[s], r = relayed.latencyNs[s];
            directLost += d < 0;
            relayLost += r < 0;
            if (d >= 0)
                directStats.Add(uint64_t(d / 1000));
            if (r >= 0)
                relayStats.Add(uint64_t(r / 1000));
            if (d >= 0 && r >= 0)
                addedStats.Add(uint64_t(std::max<int64_t>(r - d, 0) / 1000));
        }
    }
    std::printf("live_relay_bench %s: %u frames fed in %.1f s (P-frame %d bytes)\n", o.mode.c_str(), sequence, seconds,
                pBytes);
    std::printf("  direct:  intact %llu, lost %llu, broken %llu, %.1f frames/s, latency us p50 %llu p99 %llu\n",
                (unsigned long long)direct.intact.load(), (unsigned long long)directLost,
                (unsigned long long)direct.broken.load(), double(direct.intact.load()) / seconds,
                (unsigned long long)directStats.Percentile(50), (unsigned long long)directStats.Percentile(99));
    std::printf("  relayed: intact %llu, lost %llu, broken %llu, %.1f frames/s, latency us p50 %llu p99 %llu\n",
                (unsigned long long)relayed.intact.load(), (unsigned long long)relayLost,
                (unsigned long long)relayed.broken.load(), double(relayed.intact.load()) / seconds,
                (unsigned long long)relayStats.Percentile(50), (unsigned long long)relayStats.Percentile(99));
    std::printf("  added latency us: p50 %llu p99 %llu max %llu; relayed/direct frames %.3f; process %.2f cores\n",
                (unsigned long long)addedStats.Percentile(50), (unsigned long long)addedStats.Percentile(99),
                (unsigned long long)addedStats.Max(),
                direct.intact.load() ? double(relayed.intact.load()) / double(direct.intact.load()) : 0.0,
                CProcessStats::Cores(before, after));
    DEVICE_ClearSrouce();
    ZdzCleanup();
    return 0;
}
