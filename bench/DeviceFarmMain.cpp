// device_farm: starts many simulated devices on loopback addresses and feeds every
// channel a generated stream; prints CPU, memory, threads and descriptors as it runs.
//   device_farm --devices=1000 --channels=4 --duration=120
// Options are --name=value; see Usage().
#include <algorithm>
#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/CDeviceFarm.h"
#include "bench/CRawFarm.h"
#include "bench/CProcessStats.h"
#include "tools/DebugOutput.h"

namespace {

void Usage()
{
    std::fprintf(stderr,
                 "device_farm [--net=127.0] [--devices=50] [--channels=4] [--port=37777]\n"
                 "            [--bitrate=2000000] [--fps=25] [--feeders=8] [--alarm=2] [--alarm-every=5000 ms]\n"
                 "            [--discovery-port=25051 (on 127.255.255.255)]\n"
                 "            [--idle=5 s] [--duration=60 s] [--sample=5 s] [--ready-file=PATH]\n"
                 "            [--flat-from=SEC] [--flat-to=SEC] [--flat-tolerance=0.05] [--check]\n"
                 "            [--raw: plain sockets sending the same bytes, no device server]\n"
                 "            [--debug-output: the devices' debug lines to stderr, else only counted]\n");
}

// Matches "name=value" and stores what follows the '='. Testing arg[n] for '=' right after the
// name keeps "--alarm" from taking "--alarm-every=5000", so the order of the calls in main does
// not matter. An empty value counts as a match, and *out is left alone when there is none.
bool Value(const char* arg, const char* name, std::string* out)
{
    const size_t n = std::strlen(name);
    if (std::strncmp(arg, name, n) != 0 || arg[n] != '=')
        return false;
    *out = arg + n + 1;
    return true;
}

// One periodic sample of the feeding phase, with t in seconds since feeding began. A negative
// subscriber count is kept here but left out of the flatness check.
struct Row {
    double t;
    ProcessSample s;
    long long subscribers;
};

// Set by SIGTERM and SIGINT: the run ends as if its duration were over.
std::atomic<bool> g_stopRequested{false};
// A signal handler may touch an atomic only if it is lock-free, since a lock could already be held
// by the thread it interrupted. This turns such a platform into a compile error.
static_assert(std::atomic<bool>::is_always_lock_free);

// Just sets the flag, as little else is permitted in a signal handler. SleepUnlessStopped and the
// feeding loop poll it, so the shutdown itself runs on the main thread.
void OnStopSignal(int)
{
    g_stopRequested.store(true);
}

void InstallStopSignals()
{
    // Zeroed flags leave the handler installed after the first signal, so a second Ctrl-C sets the
    // flag again instead of killing the process halfway through its shutdown.
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

// Sleeps up to `seconds`, less when a stop was requested.
void SleepUnlessStopped(double seconds)
{
    // A fixed deadline on the monotonic clock, polled in 20 ms slices: a stop request is noticed
    // within about one slice, and changes to the wall clock have no effect.
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!g_stopRequested.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// Relative range of the samples, (max - min) / min: 100 and 104 give 0.04, which passes the
// default tolerance of 0.05. No samples give 0, so an empty series counts as flat.
double Spread(const std::vector<double>& v)
{
    if (v.empty())
        return 0;
    const double lo = *std::min_element(v.begin(), v.end());
    const double hi = *std::max_element(v.begin(), v.end());
    // With a minimum of zero the ratio is undefined: an all-zero series is flat (0), while one
    // that rises from zero counts as a 100% spread.
    return lo > 0 ? (hi - lo) / lo : (hi > 0 ? 1.0 : 0.0);
}

} // namespace

int main(int argc, char** argv)
{
    DeviceFarmOptions o;
    // A negative flatFrom leaves the flatness check off, and the huge flatTo means the window has
    // no upper end.
    double idleSec = 5, durationSec = 60, sampleSec = 5, flatFrom = -1, flatTo = 1e18, flatTolerance = 0.05;
    std::string readyFile;
    bool check = false;
    bool raw = false;
    bool debugOutput = false;
    // A repeated option overrides the earlier one. atoi and atof turn text that is no number into
    // 0, which the limits then raise where they have a minimum: "--fps=x" ends up as 1. An unknown
    // argument ends the run with exit code 2.
    for (int i = 1; i < argc; ++i) {
        std::string v;
        const char* a = argv[i];
        if (Value(a, "--net", &v)) o.net = v;
        else if (Value(a, "--devices", &v)) o.devices = std::max(0, std::atoi(v.c_str()));
        else if (Value(a, "--channels", &v)) o.channels = std::clamp(std::atoi(v.c_str()), 0, 32);
        else if (Value(a, "--port", &v)) o.port = std::atoi(v.c_str());
        else if (Value(a, "--bitrate", &v)) o.bitRate = std::max(0, std::atoi(v.c_str()));
        else if (Value(a, "--fps", &v)) o.frameRate = std::clamp(std::atoi(v.c_str()), 1, 1000);
        else if (Value(a, "--feeders", &v)) o.feeders = std::clamp(std::atoi(v.c_str()), 1, 256);
        else if (Value(a, "--alarm", &v)) o.alarmType = std::atoi(v.c_str());
        else if (Value(a, "--alarm-every", &v)) o.alarmEveryMs = std::max(100, std::atoi(v.c_str()));
        else if (Value(a, "--discovery-port", &v)) o.discoveryPort = std::clamp(std::atoi(v.c_str()), 1, 65535);
        else if (Value(a, "--idle", &v)) idleSec = std::clamp(std::atof(v.c_str()), 0.0, 600.0);
        else if (Value(a, "--duration", &v)) durationSec = std::clamp(std::atof(v.c_str()), 0.0, 7200.0);
        else if (Value(a, "--sample", &v)) sampleSec = std::clamp(std::atof(v.c_str()), 0.5, 600.0);
        else if (Value(a, "--ready-file", &v)) readyFile = v;
        else if (Value(a, "--flat-from", &v)) flatFrom = std::atof(v.c_str());
        else if (Value(a, "--flat-to", &v)) flatTo = std::atof(v.c_str());
        else if (Value(a, "--flat-tolerance", &v)) flatTolerance = std::atof(v.c_str());
        else if (std::strcmp(a, "--check") == 0) check = true;
        else if (std::strcmp(a, "--raw") == 0) raw = true;
        else if (std::strcmp(a, "--debug-output") == 0) debugOutput = true;
        else {
            Usage();
            return 2;
        }
    }
    // Before any thread starts: the devices stop in order and the summary is printed.
    InstallStopSignals();
    // hardware_concurrency may return 0 when the count is unknown.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // Budget per device: one descriptor per core, 8 more, and two per channel, with 4096 on top
    // for the whole process. 1000 devices with 4 channels on 8 cores ask for 1000 * (8 + 8 + 8) +
    // 4096 = 28096. The widening to 64 bits keeps large counts from overflowing int.
    const uint64_t limit = CProcessStats::RaiseDescriptorLimit(
        uint64_t(o.devices) * (cores + 8 + uint64_t(o.channels) * 2) + 4096);

    // Thousands of devices write a line per request: count them instead of scrolling.
    std::atomic<uint64_t> debugLines{0};
    // The lambda holds a reference to the local debugLines, so each later return from main must
    // first remove it with SetDebugCapture({}). Relaxed order is enough for a counter that guards
    // no other data.
    if (!debugOutput)
        SetDebugCapture([&debugLines](const std::string&) { debugLines.fetch_add(1, std::memory_order_relaxed); });

    // A sanitizer may start a helper thread with the first thread: let it exist before
    // the baseline that the leak check compares with.
    std::thread([] {}).join();
    // Taken before the farm object exists, so a thread or descriptor that the farm opens and does
    // not give back shows up as a difference at the end.
    const ProcessSample baseline = CProcessStats::Sample();
    std::printf("device_farm%s: %d devices x %d channels on %s.x.y:%d, %d bit/s at %d fps, %d feeders, fd limit %llu\n",
                raw ? " (raw baseline)" : "", o.devices, o.channels, o.net.c_str(), o.port, o.bitRate, o.frameRate, o.feeders,
                (unsigned long long)limit);
    std::fflush(stdout);

    // Held by pointer so that the farm can be destroyed before the final sample rather than at the
    // end of main.
    std::unique_ptr<IFarm> farmObject;
    if (raw)
        farmObject = std::make_unique<CRawFarm>(o);
    else
        farmObject = std::make_unique<CDeviceFarm>(o);
    IFarm& farm = *farmObject;
    const ProcessSample beforeStart = CProcessStats::Sample();
    const int started = farm.StartDevices();
    const ProcessSample afterStart = CProcessStats::Sample();
    std::printf("  started %d of %d devices in %.2f s (%d failed); threads %d, descriptors %d, rss %.1f MiB\n",
                started, o.devices, afterStart.wallSeconds - beforeStart.wallSeconds, farm.Failed(),
                afterStart.threads, afterStart.descriptors, double(afterStart.rssBytes) / (1 << 20));
    std::fflush(stdout);
    if (started < o.devices) {
        // Nothing to drive clients against: say so, and no READY.
        std::printf("device_farm: only %d of %d devices started (address or port taken?), stopping\n", started,
                    o.devices);
        std::fflush(stdout);
        farm.StopDevices();
        farmObject.reset();
        SetDebugCapture({});
        return 1;
    }

    double idleCores = 0;
    // Measured before StartFeeding, so the figure is the cost of the devices alone, without
    // generated streams.
    if (idleSec > 0) {
        SleepUnlessStopped(idleSec);
        const ProcessSample idle = CProcessStats::Sample();
        idleCores = CProcessStats::Cores(afterStart, idle);
        std::printf("  idle %.1f s: cpu %.4f cores (%.2f%% of one core)\n", idleSec, idleCores, idleCores * 100);
    }

    // Feeding starts before READY is announced, so whoever waits for it finds streams already
    // under way. A stop requested during the idle phase still passes through here, and the loop
    // below then ends on its first pass.
    farm.StartFeeding();
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // READY is printed.
    if (!readyFile.empty())
        std::ofstream(readyFile) << started << "\n";
    std::printf("READY\n");
    // Output to a pipe is block-buffered; without the flush a script waiting for READY would not
    // see it in time.
    std::fflush(stdout);

    std::vector<Row> rows;
    const ProcessSample feedStart = CProcessStats::Sample();
    ProcessSample last = feedStart;
    double nextSample = sampleSec;
    // An alarm type of 0 or less puts the first alarm out of reach, so none is raised.
    double nextAlarm = o.alarmType > 0 ? o.alarmEveryMs / 1000.0 : 1e18;
    uint64_t alarmsSent = 0;
    // Wakes about every 50 ms, so alarms, samples and a stop can be late by that much. The
    // duration is tested first: with 60 s and a sample every 5 s, the one due at 60 s is not taken
    // and the last row is near 55 s.
    while (true) {
        const double t = CProcessStats::Sample().wallSeconds - feedStart.wallSeconds;
        if (t >= durationSec)
            break;
        if (g_stopRequested.load()) {
            std::printf("  stop requested at t=%.1f s\n", t);
            break;
        }
        if (t >= nextAlarm) {
            alarmsSent += uint64_t(farm.RaiseAlarms());
            // Advances from the planned time and not from now, so a late pass does not shift the
            // later ones: an alarm due at 5.0 s and raised at 5.04 s is followed by one due at
            // 10.0 s.
            nextAlarm += o.alarmEveryMs / 1000.0;
        }
        if (t >= nextSample) {
            const ProcessSample s = CProcessStats::Sample();
            const FeederCounters f = farm.Feeders();
            rows.push_back({t, s, farm.Subscribers()});
            std::printf("  t=%6.1f s cpu %.2f cores rss %.1f MiB threads %d fds %d subscribers %lld frames %llu late %llu "
                        "skipped %llu\n",
                        t, CProcessStats::Cores(last, s), double(s.rssBytes) / (1 << 20), s.threads, s.descriptors,
                        rows.back().subscribers, (unsigned long long)f.frames, (unsigned long long)f.lateTicks,
                        (unsigned long long)f.skippedTicks);
            std::fflush(stdout);
            // Each printed line therefore shows the CPU use since the line before it, while the
            // closing summary covers the whole phase from feedStart.
            last = s;
            nextSample += sampleSec;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Sampled before StopFeeding to keep the cost of stopping out of the feeding figures; the
    // counters are read after it.
    const ProcessSample feedEnd = CProcessStats::Sample();
    farm.StopFeeding();
    const FeederCounters f = farm.Feeders();
    // The rate per channel is frames / channels / seconds: 6,000,000 frames on 4000 channels in 60
    // s are 25.0. Without channels it is printed as 0.
    std::printf("  feeding %.1f s: cpu %.2f cores, rss %.1f MiB, frames %llu (%.1f per channel per s), late ticks %llu, "
                "skipped %llu, alarm reports raised %llu\n",
                feedEnd.wallSeconds - feedStart.wallSeconds, CProcessStats::Cores(feedStart, feedEnd),
                double(feedEnd.rssBytes) / (1 << 20), (unsigned long long)f.frames,
                started * o.channels > 0
                    ? double(f.frames) / (started * o.channels) / (feedEnd.wallSeconds - feedStart.wallSeconds)
                    : 0.0,
                (unsigned long long)f.lateTicks, (unsigned long long)f.skippedTicks, (unsigned long long)alarmsSent);

    int failures = 0;
    // Reports and counts a failed check instead of ending the run, so the remaining checks and the
    // orderly stop still take place.
    auto expect = [&](bool ok, const char* what) {
        if (!ok) {
            std::printf("CHECK FAILED: %s\n", what);
            ++failures;
        }
    };
    // Runs whenever --flat-from is given, but its result reaches the exit code only together with
    // --check. Both ends of the window are inclusive.
    if (flatFrom >= 0) {
        std::vector<double> rss, fds, threads, subs;
        for (const Row& r : rows) {
            if (r.t < flatFrom || r.t > flatTo)
                continue;
            rss.push_back(double(r.s.rssBytes));
            fds.push_back(r.s.descriptors);
            threads.push_back(r.s.threads);
            // Negative counts are skipped; if none remain, the subscriber series is empty and its
            // spread is 0.
            if (r.subscribers >= 0)
                subs.push_back(double(r.subscribers));
        }
        std::printf("  flat from %.0f s to %.0f s (%zu samples): rss %.2f%%, fds %.2f%%, threads %.2f%%, subscribers %.2f%%\n",
                    flatFrom, std::min(flatTo, durationSec), rss.size(), Spread(rss) * 100, Spread(fds) * 100, Spread(threads) * 100,
                    Spread(subs) * 100);
        expect(Spread(rss) <= flatTolerance && Spread(fds) <= flatTolerance && Spread(threads) <= flatTolerance &&
                   Spread(subs) <= flatTolerance,
               "resources flat during the soak");
    }

    const auto stopStart = std::chrono::steady_clock::now();
    farm.StopDevices();
    // Destroyed before the sample below, so what the object itself still holds is not mistaken for
    // a leak. The stop time covers both steps.
    farmObject.reset();
    const double stopSec = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopStart).count();
    const ProcessSample after = CProcessStats::Sample();
    std::printf("  debug lines %llu\n", (unsigned long long)debugLines.load());
    std::printf("  stopped in %.2f s; threads %d (before %d), descriptors %d (before %d), rss %.1f MiB\n", stopSec,
                after.threads, baseline.threads, after.descriptors, baseline.descriptors,
                double(after.rssBytes) / (1 << 20));
    // Threads and descriptors must match the baseline exactly, while resident memory is printed
    // without being checked.
    if (check) {
        expect(started == o.devices, "every device started");
        expect(after.threads == baseline.threads, "no thread left after stop");
        expect(after.descriptors == baseline.descriptors, "no descriptor left after stop");
        std::printf("%s\n", failures ? "device_farm: FAILED" : "device_farm: OK");
    }
    std::fflush(stdout);
    SetDebugCapture({});
    // Failed checks give exit code 1 only with --check; without it they are printed and the run
    // still returns 0.
    return check && failures ? 1 : 0;
}
