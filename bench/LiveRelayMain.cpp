// The relaying process of the live-source benchmark: --devices simulated devices A, every
// channel fed by a live source of the same channel of a device B of a device farm
// (--source-net), through liblumora.so and libzadizuri.so as the program does it. A lost
// B's sources are unregistered and freed in the disconnect callback, as the manager does.
//
//   live_relay --source-net=127.84 --net=127.85 --devices=25 --channels=4 --duration=60
//
// Prints the registration time, samples of CPU, memory, threads and descriptors, the
// disconnect callbacks with the spread between the first and the last, and threads and
// descriptors after everything stopped against before it started.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchFrame.h"
#include "bench/CProcessStats.h"
#include "device/CDevice.h"
#include "device/discovery/CDeviceRegistry.h"
#include "device/media/CChannel.h"
#include "provider/Lumora.h"
#include "sdk/zadizuri/Zadizuri.h"
#include "tools/DebugOutput.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs many relays in one process and reports what they cost and whether they leave anything
// behind. The main thread starts the relay devices, registers one live source per channel and
// keeps the registered ones in g_sources, then prints samples until the time is up or a signal
// sets g_stop. Meanwhile OnLost, called by the library, notes the time of a loss and removes the
// sources of that device, so g_lock guards both lists. At the end the library lets go of the
// sources first, then they are freed, and the relay devices stop last.
struct Source {
    // Declared before source, so it is destroyed after it.
    std::unique_ptr<LoginDeviceInfor> record;
    std::unique_ptr<CLiveStreamSource> source;
    int device = 0;
};

// Guards g_sources and g_callbackTimes.
std::mutex g_lock;
std::vector<Source> g_sources;
std::vector<double> g_callbackTimes; // seconds since start
// Set before the disconnect callback is registered, since OnLost measures from it.
Clock::time_point g_start;
std::atomic<bool> g_stop{false};

// Handles the loss of one device by address and port. All its channels go in one pass: with 4
// channels registered, one call removes four entries. The time is recorded even when no entry
// matches.
void OnLost(const char* ip, int port)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_callbackTimes.push_back(std::chrono::duration<double>(Clock::now() - g_start).count());
    for (auto it = g_sources.begin(); it != g_sources.end();) {
        if (it->record->DeviceIP == ip && it->record->DevicePort == port) {
            // Has to come before the erase, which destroys the object the library was given.
            DEVICE_UnRegisterDeviceSource(it->source.get());
            it = g_sources.erase(it); // frees the source, then its record
        } else {
            ++it;
        }
    }
}

// Matches the whole option name by requiring the equals sign right after it, and leaves out
// untouched otherwise. An empty value counts as a match.
bool Value(const char* arg, const char* key, std::string* out)
{
    size_t n = std::strlen(key);
    if (std::strncmp(arg, key, n) != 0 || arg[n] != '=')
        return false;
    *out = arg + n + 1;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::string sourceNet = "127.84", net = "127.85", readyFile;
    int devices = 25, channels = 4, port = 37777;
    double durationSec = 60, sampleSec = 5;
    for (int i = 1; i < argc; ++i) {
        std::string v;
        // Text that is not a number reads as 0, which the limits raise to 1 device or 1 channel.
        if (Value(argv[i], "--source-net", &v)) sourceNet = v;
        else if (Value(argv[i], "--net", &v)) net = v;
        else if (Value(argv[i], "--devices", &v)) devices = std::max(1, std::atoi(v.c_str()));
        else if (Value(argv[i], "--channels", &v)) channels = std::clamp(std::atoi(v.c_str()), 1, 16);
        else if (Value(argv[i], "--port", &v)) port = std::atoi(v.c_str());
        else if (Value(argv[i], "--duration", &v)) durationSec = std::atof(v.c_str());
        else if (Value(argv[i], "--sample", &v)) sampleSec = std::max(0.5, std::atof(v.c_str()));
        else if (Value(argv[i], "--ready-file", &v)) readyFile = v;
        else {
            std::fprintf(stderr, "live_relay [--source-net=127.84] [--net=127.85] [--devices=25] [--channels=4] "
                                 "[--port=37777] [--duration=60] [--sample=5] [--ready-file=PATH]\n");
            return 2;
        }
    }
    // The handlers only set a flag. The sampling loop looks at it between sleeps, so a stop can
    // take up to one sampling interval.
    std::signal(SIGTERM, [](int) { g_stop = true; });
    std::signal(SIGINT, [](int) { g_stop = true; });
    SetDebugCapture([](const std::string&) {}); // counted by nobody: the devices' chatter
    CProcessStats::RaiseDescriptorLimit(20000);
    CDeviceRegistry::Instance().SetDiscoveryEndpoint("127.255.255.255", 25052);
    // Baseline for the last line of output; taken before any device exists.
    const ProcessSample before = CProcessStats::Sample();
    g_start = Clock::now();

    std::vector<std::unique_ptr<CDevice>> relays;
    for (int i = 0; i < devices; ++i) {
        auto d = std::make_unique<CDevice>(channels);
        const std::string ip = BenchFrame::DeviceAddress(net, i);
        std::u16string wide(ip.begin(), ip.end());
        if (d->Init() != 0 || d->Start(port, wide.c_str()) != 1) {
            std::fprintf(stderr, "live_relay: device %s did not start\n", ip.c_str());
            return 1;
        }
        relays.push_back(std::move(d));
    }
    if (DEVICE_IniNetSDK() != 1) {
        std::fprintf(stderr, "live_relay: the network SDK did not start\n");
        return 1;
    }
    // Installed before the first source is registered, so an early loss is recorded too.
    DEVICE_RegisterUserDisConnect(&OnLost);
    // Taken with the relay devices already running, so the memory difference printed later leaves
    // them out.
    const ProcessSample devicesUp = CProcessStats::Sample();
    const auto registerStart = Clock::now();
    int registered = 0;
    for (int i = 0; i < devices; ++i) {
        for (int c = 0; c < channels; ++c) {
            Source s;
            s.record = std::make_unique<LoginDeviceInfor>();
            // Source and relay share index i and channel c, so channel c of relay i carries the
            // same channel of source device i.
            s.record->DeviceIP = BenchFrame::DeviceAddress(sourceNet, i);
            s.record->DevicePort = uint16_t(port);
            s.record->ChannelID = c;
            s.source = std::make_unique<CLiveStreamSource>();
            s.device = i;
            // On failure the loop moves on and s frees its source and record; the shortfall shows
            // in the registered count.
            if (DEVICE_RegisterDeviceSource(s.record.get(), s.source.get()) != 1)
                continue;
            DEVICE_AddStreamReceive(s.source.get(), relays[size_t(i)]->Channels[size_t(c)], 0);
            ++registered;
            std::lock_guard<std::mutex> guard(g_lock);
            // Moving the entry moves only the smart pointers. The record and source stay at the
            // addresses handed to the library, even when the vector grows.
            g_sources.push_back(std::move(s));
        }
    }
    const double registerSec = std::chrono::duration<double>(Clock::now() - registerStart).count();
    const ProcessSample ready = CProcessStats::Sample();
    std::printf("live_relay: %d relay devices x %d channels on %s, sources from %s\n", devices, channels, net.c_str(),
                sourceNet.c_str());
    // 1048576 turns bytes into MiB: growth of 50 MiB over 100 sources prints as 0.500 MiB per
    // source.
    std::printf("  registered %d of %d sources in %.3f s; rss above the devices %.1f MiB (%.3f MiB per source)\n",
                registered, devices * channels, registerSec,
                double(ready.rssBytes - devicesUp.rssBytes) / 1048576.0,
                registered ? double(ready.rssBytes - devicesUp.rssBytes) / 1048576.0 / registered : 0.0);
    std::printf("READY\n");
    // A script reading this output through a pipe would otherwise see READY only when the buffer
    // fills.
    std::fflush(stdout);
    if (!readyFile.empty())
        std::ofstream(readyFile) << "ready\n";

    ProcessSample last = ready;
    const auto end = Clock::now() + std::chrono::duration<double>(durationSec);
    // The deadline is tested before a sleep, not during it: with a duration of 12 s and samples
    // every 5 s, the last sample comes at about 15 s.
    while (!g_stop.load() && Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::duration<double>(sampleSec));
        ProcessSample now = CProcessStats::Sample();
        size_t live, callbacks;
        {
            // Held just for the two counts, so printing does not delay a disconnect callback.
            std::lock_guard<std::mutex> guard(g_lock);
            live = g_sources.size();
            callbacks = g_callbackTimes.size();
        }
        // CPU use covers the time since the previous sample, not the whole run. The source count
        // falls as OnLost removes entries, while the callback count only grows.
        std::printf("  t=%6.1f s cpu %.3f cores rss %.1f MiB threads %d fds %d sources %zu callbacks %zu\n",
                    std::chrono::duration<double>(Clock::now() - g_start).count(), CProcessStats::Cores(last, now),
                    double(now.rssBytes) / 1048576.0, now.threads, now.descriptors, live, callbacks);
        std::fflush(stdout);
        last = now;
    }
    {
        std::lock_guard<std::mutex> guard(g_lock);
        // The iterators below may be dereferenced only when the list has entries. A single
        // callback gives a spread of 0.
        if (!g_callbackTimes.empty()) {
            auto [lo, hi] = std::minmax_element(g_callbackTimes.begin(), g_callbackTimes.end());
            std::printf("  disconnect callbacks %zu, from the first to the last %.3f s\n", g_callbackTimes.size(),
                        *hi - *lo);
        } else {
            std::printf("  disconnect callbacks 0\n");
        }
    }
    // Called without g_lock, which OnLost takes, and before the objects in g_sources are freed.
    DEVICE_ClearSrouce();
    {
        std::lock_guard<std::mutex> guard(g_lock);
        g_sources.clear();
    }
    // The relay channels receive from the sources, so the devices stop after the sources are gone.
    for (auto& d : relays) {
        d->Stop();
        d->Uninit();
    }
    relays.clear();
    ZdzCleanup();
    // Gives threads and descriptors that are still closing a moment to go before they are counted
    // against the baseline.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const ProcessSample after = CProcessStats::Sample();
    std::printf("  stopped; threads %d (before %d), descriptors %d (before %d)\n", after.threads, before.threads,
                after.descriptors, before.descriptors);
    return 0;
}
