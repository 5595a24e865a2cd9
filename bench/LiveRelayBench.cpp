// Live relay against a direct viewer, in one run: device B is fed; device A's channel is
// fed by a live source of B (liblumora.so over libzadizuri.so). A second process (this
// program with --viewers, on --viewer-cpus) watches B directly and A; both are SDK plays,
// so they cost the same. Each frame carries its feed time (steady clock, shared by the
// two processes), so the added latency is the relayed frame's minus the direct one's.
//
//   live_relay_bench [--mode=paced|flood] [--seconds=N] [--bitrate=BPS] [--fps=N] [--frame=BYTES]
//                    [--rate=N] [--viewer-cpus=LIST]
//
// paced: --bitrate at --fps (I-frame every 25, four times a P-frame). flood: frames of
// --frame bytes as fast as the feeder goes (at most --rate a second), for the
// relayed/direct frame-rate ratio.
#include <atomic>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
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

// Measures what relaying a channel costs by running in two roles. The parent starts devices b and
// a, registers a live source that carries b's channel into a's, and spawns itself again as the
// viewer process. It waits for the line READY and for the expected subscribers, then feeds
// stamped, numbered frames into b only. Closing the child's standard input tells the child to stop
// and report; the parent copies that report out and returns the child's exit status. The feed
// clock, the sequence numbers and the frame limit are what the two processes share.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kTimeOffset = 32; // u64 nanoseconds of the feed, in the bench's own bytes

// The monotonic clock has one origin for all processes of the machine, so a value written by the
// feeder can be subtracted from one read in the viewer.
uint64_t NowNs()
{
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
}

struct Options {
    std::string mode = "paced";
    int seconds = 60;
    // Bits per second averaged over I- and P-frames together; used in paced mode.
    int bitRate = 4'000'000;
    int frameRate = 25;
    int frameBytes = 50'000;
    int floodRate = 0; // flood: frames per second at most, 0 unbounded
    // Empty leaves the viewer process unpinned.
    std::string viewerCpus;
    // The viewer process: the devices to watch and the frames to expect at most.
    std::string directIp, relayedIp;
    int port = 37777;
    // Length of the viewers' latency tables and upper bound of the feed; the parent computes it
    // and passes it on as --frames.
    size_t maxFrames = 0;
};

// One viewer: its per-sequence arrival latencies and the frames that came intact.
struct Viewer {
    // Guards latencyNs, which the SDK callback writes and the report reads; the counters are
    // atomic and need no lock.
    std::mutex lock;
    std::vector<int64_t> latencyNs; // by sequence; -1 not seen
    std::atomic<uint64_t> intact{0}, broken{0};

    // The user value is the Viewer given to Watch(), so the Viewer has to live as long as
    // callbacks can come.
    static void OnData(int32_t, uint32_t, const uint8_t* data, uint32_t length, int32_t, uintptr_t user)
    {
        auto* self = reinterpret_cast<Viewer*>(user);
        const uint64_t now = NowNs();
        // 40 is kTimeOffset plus the 8 bytes of the stamp, so no field is read past the data. A
        // frame whose own length field differs from the delivered length was cut or joined on the
        // way and counts as broken, without a latency.
        if (length < 40 || std::memcmp(data, "QVAV", 4) != 0 || getU32(data + BenchFrame::kLengthOffset) != length) {
            ++self->broken;
            return;
        }
        const uint32_t sequence = getU32(data + BenchFrame::kSequenceOffset);
        uint64_t sent = 0;
        // Copied bytewise because the data pointer need not be aligned for a 64-bit read.
        std::memcpy(&sent, data + kTimeOffset, sizeof sent);
        ++self->intact;
        std::lock_guard<std::mutex> guard(self->lock);
        // A sequence beyond the table is still counted as intact but gets no latency entry.
        if (sequence < self->latencyNs.size())
            self->latencyNs[sequence] = int64_t(now - sent);
    }
};

struct Device {
    // Starts the device at once; a failure shows only in ok, which the caller has to test.
    // Widening byte by byte is enough because a dotted address is plain ASCII.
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

// Logs in and plays channel 0. A zero handle from login or play ends the chain, so the callback is
// set only on a running play.
bool Watch(const std::string& ip, int port, Viewer* viewer)
{
    int error = 0;
    int32_t login = ZdzLogin(ip.c_str(), uint16_t(port), "", "", nullptr, &error);
    int32_t play = login ? ZdzStartLive(login, 0, 0) : 0;
    return play && ZdzSetLiveCallback(play, &Viewer::OnData, reinterpret_cast<uintptr_t>(viewer), 0x1f);
}

// The viewer process: watches both devices until its standard input closes, then reports.
int RunViewers(const Options& o)
{
    if (!o.viewerCpus.empty())
        CProcessStats::PinTo(o.viewerCpus);
    Viewer direct, relayed;
    // Filled with -1 before any callback is installed, so a sequence that never arrives reads as
    // missing and not as latency 0.
    direct.latencyNs.assign(o.maxFrames, -1);
    relayed.latencyNs.assign(o.maxFrames, -1);
    if (ZdzInit(nullptr, 0) != 1 || !Watch(o.directIp, o.port, &direct) || !Watch(o.relayedIp, o.port, &relayed)) {
        std::printf("VIEWERS FAILED\n");
        return 1;
    }
    std::printf("READY\n");
    // Standard output is a pipe here and therefore buffered; without the flush the parent would
    // wait for READY while it sat in this process.
    std::fflush(stdout);
    char c;
    // Nothing is written to this pipe; read() returns 0 once the parent closes its end.
    while (read(0, &c, 1) > 0) {
    }
    // Lets the last frames still on their way arrive before the tables are read.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    CLatencyStats directStats, relayStats, addedStats;
    uint64_t directLost = 0, relayLost = 0, fed = 0;
    {
        // Holding both locks cannot deadlock with the callbacks, since OnData takes just the one
        // of its own viewer.
        std::lock_guard<std::mutex> g1(direct.lock);
        std::lock_guard<std::mutex> g2(relayed.lock);
        // The count of fed frames is inferred from the highest sequence either viewer saw. If the
        // direct one saw up to 1499 and the relayed one up to 1497, fed is 1500 and the relayed
        // side misses at least two; frames at the end that neither saw are not counted.
        for (size_t s = 0; s < o.maxFrames; ++s)
            if (direct.latencyNs[s] >= 0 || relayed.latencyNs[s] >= 0)
                fed = s + 1;
        for (size_t s = 0; s < fed; ++s) {
            const int64_t d = direct.latencyNs[s], r = relayed.latencyNs[s];
            directLost += d < 0;
            relayLost += r < 0;
            if (d >= 0)
                directStats.Add(uint64_t(d / 1000));
            if (r >= 0)
                relayStats.Add(uint64_t(r / 1000));
            // Only frames seen on both paths are compared. A relayed frame handled before the
            // direct one would give a negative difference, which is taken as 0 because the
            // statistics are unsigned.
            if (d >= 0 && r >= 0)
                addedStats.Add(uint64_t(std::max<int64_t>(r - d, 0) / 1000));
        }
    }
    // The planned feeding time, not a measured one: 1500 intact frames at --seconds=60 print as
    // 25.0 frames/s.
    const double seconds = double(o.seconds);
    std::printf("  direct:  intact %llu, missing %llu, broken %llu, %.1f frames/s, latency us p50 %llu p99 %llu\n",
                (unsigned long long)direct.intact.load(), (unsigned long long)directLost,
                (unsigned long long)direct.broken.load(), double(direct.intact.load()) / seconds,
                (unsigned long long)directStats.Percentile(50), (unsigned long long)directStats.Percentile(99));
    std::printf("  relayed: intact %llu, missing %llu, broken %llu, %.1f frames/s, latency us p50 %llu p99 %llu\n",
                (unsigned long long)relayed.intact.load(), (unsigned long long)relayLost,
                (unsigned long long)relayed.broken.load(), double(relayed.intact.load()) / seconds,
                (unsigned long long)relayStats.Percentile(50), (unsigned long long)relayStats.Percentile(99));
    std::printf("  added latency us: p50 %llu p99 %llu max %llu; relayed/direct intact frames %.3f\n",
                (unsigned long long)addedStats.Percentile(50), (unsigned long long)addedStats.Percentile(99),
                (unsigned long long)addedStats.Max(),
                direct.intact.load() ? double(relayed.intact.load()) / double(direct.intact.load()) : 0.0);
    std::fflush(stdout);
    ZdzCleanup();
    return 0;
}

void Usage()
{
    std::fprintf(stderr, "usage: live_relay_bench [--mode=paced|flood] [--seconds=N] [--bitrate=BPS] [--fps=N] "
                         "[--frame=BYTES] [--rate=N] [--viewer-cpus=LIST]\n");
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    bool viewers = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Yields the text after the key, or an empty string when the key does not match; an option
        // with nothing after the equals sign therefore ends in the usage text.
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
        else if (!value("--rate=").empty())
            o.floodRate = std::stoi(value("--rate="));
        else if (!value("--viewer-cpus=").empty())
            o.viewerCpus = value("--viewer-cpus=");
        else if (!value("--direct=").empty())
            o.directIp = value("--direct=");
        else if (!value("--relayed=").empty())
            o.relayedIp = value("--relayed=");
        else if (!value("--frames=").empty())
            o.maxFrames = size_t(std::stoull(value("--frames=")));
        else if (a == "--viewers")
            viewers = true;
        else {
            Usage();
            return 2;
        }
    }
    if (viewers)
        return RunViewers(o);
    const bool flood = o.mode == "flood";
    // Paced mode leaves 100 frames of slack: 60 s at 25 fps gives 1600 entries. Flood has no known
    // count, so its table is fixed at 4,000,000 entries, 32 MB per viewer.
    o.maxFrames = size_t(flood ? 4'000'000 : o.seconds * o.frameRate + 100);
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
    // Declared after the devices and so destroyed before them; it is also the object the
    // registration below points to.
    CLiveStreamSource source;
    if (DEVICE_RegisterDeviceSource(&record, &source) != 1) {
        std::fprintf(stderr, "live_relay_bench: the live source did not register\n");
        return 1;
    }
    DEVICE_AddStreamReceive(&source, a.device.Channels[0], 0);

    // The viewers: this program again, on cores of their own.
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0)
        return 1;
    const std::string self = "/proc/self/exe";
    std::vector<std::string> args = {"live_relay_bench", "--viewers", "--direct=" + b.ip, "--relayed=" + a.ip,
                                      "--frames=" + std::to_string(o.maxFrames),
                                      "--seconds=" + std::to_string(o.seconds)};
    if (!o.viewerCpus.empty())
        args.push_back("--viewer-cpus=" + o.viewerCpus);
    // posix_spawn wants writable, null-terminated pointers. They point into the strings of args,
    // which must not change until the spawn is done.
    std::vector<char*> argvChild;
    for (auto& arg : args)
        argvChild.push_back(arg.data());
    argvChild.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    // The child must not keep the write end of its own input, or it would never see the end of
    // file that stops it.
    posix_spawn_file_actions_addclose(&actions, toChild[1]);
    posix_spawn_file_actions_addclose(&actions, fromChild[0]);
    pid_t child = 0;
    if (posix_spawn(&child, self.c_str(), &actions, nullptr, argvChild.data(), environ) != 0) {
        std::fprintf(stderr, "live_relay_bench: the viewer process did not start\n");
        return 1;
    }
    // The parent drops the child's ends; with fromChild[1] still open here, reading the report
    // would never reach its end.
    close(toChild[0]);
    close(fromChild[1]);
    FILE* report = fdopen(fromChild[0], "r");
    char line[512];
    if (!std::fgets(line, sizeof line, report) || std::strncmp(line, "READY", 5) != 0) {
        std::fprintf(stderr, "live_relay_bench: the viewers did not get ready\n");
        return 1;
    }
    // Device b needs two subscribers, the direct viewer and the live source; device a needs the
    // relayed viewer. Feeding earlier would show up as missing frames.
    while (b.device.Channels[0]->SubscriberCount() < 2 || a.device.Channels[0]->SubscriberCount() < 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    // A group of 25 frames weighs 4 + 24 = 28 P-frames, hence 25/28 of the mean size. At 4,000,000
    // bit/s and 25 fps the mean is 20000 bytes, a P-frame 17857 and an I-frame 71428, together
    // 499996 bytes a second.
    const int pBytes = flood ? o.frameBytes : std::max(64, o.bitRate / 8 / o.frameRate * 25 / 28);
    std::vector<uint8_t> frame(size_t(std::max(pBytes * 4, o.frameBytes)) + 64);
    const bool paced = !flood || o.floodRate > 0;
    CFeedPacer pacer(flood && o.floodRate > 0 ? o.floodRate : o.frameRate, 0, 1);
    const auto start = Clock::now();
    const ProcessSample before = CProcessStats::Sample();
    uint32_t sequence = 0;
    // The second bound keeps sequences inside the viewers' tables, which matters in flood mode
    // without a rate.
    while (Clock::now() - start < std::chrono::seconds(o.seconds) && sequence < o.maxFrames) {
        if (paced)
            pacer.WaitTick();
        const bool iFrame = flood || sequence % 25 == 0;
        const int length = flood ? o.frameBytes : (iFrame ? pBytes * 4 : pBytes);
        std::memcpy(frame.data(), "QVAV", 4);
        frame[4] = iFrame ? 0xFD : 0xFC;
        putU32(frame.data() + BenchFrame::kLengthOffset, uint32_t(length));
        putU32(frame.data() + BenchFrame::kSequenceOffset, sequence);
        // Stamped right before the hand-over, so waiting for the pacer is not part of the latency.
        const uint64_t now = NowNs();
        std::memcpy(frame.data() + kTimeOffset, &now, sizeof now);
        // Computed after the header fields are written, since it is taken from the buffer as it
        // stands.
        frame[23] = BenchFrame::HeaderChecksum(frame.data());
        CAVFrame av;
        av.Data = frame.data();
        av.Length = length;
        b.device.Channels[0]->OnReceiveFrame(&av);
        ++sequence;
        if (paced)
            pacer.EndTick();
    }
    // The samples enclose the feeding loop alone. The figure covers feeder, both devices and
    // relay, but not the viewers, which run in their own process.
    const ProcessSample after = CProcessStats::Sample();
    std::printf("live_relay_bench %s: %u frames fed in %d s (P-frame %d bytes); relaying process %.2f cores\n",
                o.mode.c_str(), sequence, o.seconds, pBytes, CProcessStats::Cores(before, after));
    std::fflush(stdout);
    close(toChild[1]); // the viewers report
    // Reads until the child closes its output, before waiting for it, so a full pipe cannot hold
    // the child up.
    while (std::fgets(line, sizeof line, report))
        std::fputs(line, stdout);
    int status = 0;
    waitpid(child, &status, 0);
    // Done while source, record and both devices still exist; they are destroyed when main
    // returns.
    DEVICE_ClearSrouce();
    ZdzCleanup();
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
