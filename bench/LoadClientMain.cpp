// load_client: drives simulated devices over loopback and checks what they send.
//   load_client --devices=50 --channels=4 --duration=30 --check
// Options are --name=value; see Usage().
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>

#include "bench/CLoadClient.h"
#include "bench/CProcessStats.h"

namespace {

// Turns command-line options into a LoadClientOptions, lets CLoadClient do the whole run in one
// call, and prints the result. Process samples taken around that call give the elapsed time and
// the client's own CPU use. Without --check the numbers are only reported; with it they are
// compared with the limits given, and the exit code tells a script the outcome: 0 passed, 1 a
// check failed, 2 a bad option.
void Usage()
{
    std::fprintf(stderr,
                 "load_client [--net=127.0] [--first=0] [--devices=1] [--port=37777] [--channels=4]\n"
                 "            [--threads=4] [--duration=30] [--warmup=5] [--alarm=2] [--churn=MIN:MAX ms]\n"
                 "            [--probes=N per s] [--discover=PORT] [--seed=1]\n"
                 "            [--check] [--fps=25] [--fps-tolerance=0.5] [--max-drops=0]\n"
                 "            [--min-alarm-reports=0]\n");
}

// The character after the name must be an equals sign, which keeps options with a common beginning
// apart: for --fps-tolerance=0.5 and the name --fps the next character is a hyphen, so it does not
// match. On a mismatch out is left alone.
bool Value(const char* arg, const char* name, std::string* out)
{
    const size_t n = std::strlen(name);
    if (std::strncmp(arg, name, n) != 0 || arg[n] != '=')
        return false;
    *out = arg + n + 1;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    LoadClientOptions o;
    bool check = false;
    // 0 leaves the frame rate unchecked; the tolerance then has no effect.
    double fpsWanted = 0;
    double fpsTolerance = 0.5;
    // Highest number of dropped frames that still passes the check.
    unsigned long long maxDrops = 0;
    // With the default 0 the check on alarm reports passes whatever arrived.
    unsigned long long minAlarmReports = 0;
    for (int i = 1; i < argc; ++i) {
        std::string v;
        const char* a = argv[i];
        // Numbers go through atoi and its relatives, so text that is no number becomes 0 and is
        // then raised to the lower limit where there is one. Channels may be 0, which the checks
        // at the end allow for.
        if (Value(a, "--net", &v)) o.net = v;
        else if (Value(a, "--first", &v)) o.firstDevice = std::atoi(v.c_str());
        else if (Value(a, "--devices", &v)) o.devices = std::atoi(v.c_str());
        else if (Value(a, "--port", &v)) o.port = std::atoi(v.c_str());
        else if (Value(a, "--channels", &v)) o.channels = std::clamp(std::atoi(v.c_str()), 0, 16);
        else if (Value(a, "--threads", &v)) o.threads = std::max(1, std::atoi(v.c_str()));
        else if (Value(a, "--duration", &v)) o.durationSec = std::clamp(std::atof(v.c_str()), 1.0, 3600.0);
        else if (Value(a, "--warmup", &v)) o.warmupSec = std::max(0.0, std::atof(v.c_str()));
        else if (Value(a, "--alarm", &v)) o.alarmType = std::atoi(v.c_str());
        else if (Value(a, "--churn", &v)) {
            // Parsing stops at the colon, so 200:800 gives 200 here and 800 below. A single number
            // such as 500 serves as both minimum and maximum.
            o.churnMinMs = std::max(0, std::atoi(v.c_str()));
            const size_t colon = v.find(':');
            o.churnMaxMs = colon == std::string::npos ? o.churnMinMs : std::atoi(v.c_str() + colon + 1);
        } else if (Value(a, "--probes", &v)) o.probesPerSecond = std::max(0, std::atoi(v.c_str()));
        else if (Value(a, "--seed", &v)) o.seed = uint32_t(std::strtoul(v.c_str(), nullptr, 10));
        else if (Value(a, "--fps", &v)) fpsWanted = std::atof(v.c_str());
        else if (Value(a, "--fps-tolerance", &v)) fpsTolerance = std::atof(v.c_str());
        else if (Value(a, "--max-drops", &v)) maxDrops = std::strtoull(v.c_str(), nullptr, 10);
        else if (Value(a, "--min-alarm-reports", &v)) minAlarmReports = std::strtoull(v.c_str(), nullptr, 10);
        else if (Value(a, "--discover", &v)) o.discoverPort = std::clamp(std::atoi(v.c_str()), 0, 65535);
        else if (std::strcmp(a, "--check") == 0) check = true;
        else {
            Usage();
            return 2;
        }
    }
    // Keeps part of the run for measuring: a warm-up of 5 s in a run of 4 s is cut to 2 s.
    if (o.warmupSec >= o.durationSec)
        o.warmupSec = o.durationSec / 2;
    // Allows one descriptor per channel and one more per device, plus 1024 to spare: 50 devices
    // with 4 channels ask for 1274. The factors are widened first so the product is not computed
    // in int.
    CProcessStats::RaiseDescriptorLimit(uint64_t(o.devices) * uint64_t(o.channels + 1) + 1024);

    // Both samples lie directly around Run(), so parsing and printing are not measured.
    const ProcessSample before = CProcessStats::Sample();
    CLoadClient client(o);
    LoadClientResult r = client.Run();
    const ProcessSample after = CProcessStats::Sample();

    const MediaCounters& m = r.media;
    double fpsMin = 0, fpsMax = 0, fpsMean = 0;
    size_t outside = 0;
    // With no rates collected, taking the minimum would dereference the end of the list and the
    // mean would divide by zero; all the figures stay 0 instead.
    if (!r.fps.empty()) {
        fpsMin = *std::min_element(r.fps.begin(), r.fps.end());
        fpsMax = *std::max_element(r.fps.begin(), r.fps.end());
        fpsMean = std::accumulate(r.fps.begin(), r.fps.end(), 0.0) / double(r.fps.size());
        if (fpsWanted > 0)
            outside = size_t(std::count_if(r.fps.begin(), r.fps.end(), [&](double f) {
                // The limits themselves pass: for 25 with a tolerance of 0.5, rates of 24.5 and
                // 25.5 are within and 24.4 is outside.
                return f < fpsWanted - fpsTolerance || f > fpsWanted + fpsTolerance;
            }));
    }
    // Time of the whole run including warm-up, used for the byte rate; the rates per connection
    // refer to windowSec instead.
    const double seconds = after.wallSeconds - before.wallSeconds;
    std::printf("load_client: %d devices x %d channels, %d threads, %.1f s (window %.1f s)\n", o.devices,
                o.channels, o.threads, seconds, r.windowSec);
    std::printf("  sessions started %llu, streaming %llu, churn closes %llu, unexpected closes %llu\n",
                (unsigned long long)r.sessionsStarted, (unsigned long long)r.sessionsStreaming,
                (unsigned long long)r.churnCloses, (unsigned long long)r.unexpectedCloses);
    std::printf("  connect failures %llu, login time-outs %llu, sub-login failures %llu, protocol errors %llu\n",
                (unsigned long long)r.connectFailures, (unsigned long long)r.loginTimeouts,
                (unsigned long long)r.subLoginFailures, (unsigned long long)r.protocolErrors);
    // The rate is in decimal megabytes, 1e6 bytes, while the memory figure further down uses MiB.
    std::printf("  frames %llu (I %llu), chunks %llu, frame bytes %llu, bytes received %llu (%.1f MB/s)\n",
                (unsigned long long)m.frames, (unsigned long long)m.iFrames, (unsigned long long)m.chunks,
                (unsigned long long)m.frameBytes, (unsigned long long)r.bytesReceived,
                seconds > 0 ? double(r.bytesReceived) / seconds / 1e6 : 0.0);
    std::printf("  drops %llu, reassembly errors %llu, frame-number errors %llu, channel errors %llu\n",
                (unsigned long long)m.drops, (unsigned long long)m.reassemblyErrors,
                (unsigned long long)m.numberErrors, (unsigned long long)m.channelErrors);
    std::printf("  fps per connection over the window: n %zu, min %.2f, mean %.2f, max %.2f, outside %zu\n",
                r.fps.size(), fpsMin, fpsMean, fpsMax, outside);
    std::printf("  login round trip (us): n %zu, p50 %llu, p99 %llu, max %llu; probes n %zu, p50 %llu, p99 %llu, "
                "max %llu, skipped %llu\n",
                r.loginLatency.Count(), (unsigned long long)r.loginLatency.Percentile(50),
                (unsigned long long)r.loginLatency.Percentile(99), (unsigned long long)r.loginLatency.Max(),
                r.probeLatency.Count(), (unsigned long long)r.probeLatency.Percentile(50),
                (unsigned long long)r.probeLatency.Percentile(99), (unsigned long long)r.probeLatency.Max(),
                (unsigned long long)r.probesSkipped);
    std::printf("  alarm echoes %llu, reports %llu; heartbeats %llu, keep-alive replies %llu, other %llu\n",
                (unsigned long long)r.alarmEchoes, (unsigned long long)r.alarmReports,
                (unsigned long long)r.heartbeats, (unsigned long long)r.keepAliveReplies,
                (unsigned long long)r.otherMessages);
    // A negative count stands for no discovery result and prints nothing, whereas 0 prints as no
    // replies.
    if (r.discovered >= 0)
        std::printf("  discovery replies %d\n", r.discovered);
    std::printf("  client cpu %.2f cores, rss %.1f MiB\n", CProcessStats::Cores(before, after),
                double(after.rssBytes) / (1 << 20));
    // Puts the report out before the checks begin.
    std::fflush(stdout);

    if (!check)
        return 0;
    int failures = 0;
    // Records a failure and goes on, so one run shows all the checks that failed and not just the
    // first.
    auto expect = [&](bool ok, const char* what) {
        if (!ok) {
            std::printf("CHECK FAILED: %s\n", what);
            ++failures;
        }
    };
    expect(m.reassemblyErrors == 0, "no reassembly error");
    expect(m.numberErrors == 0, "consecutive frame numbers");
    expect(m.channelErrors == 0, "frames of the right channel");
    expect(r.protocolErrors == 0, "no impossible header");
    expect(m.drops <= maxDrops, "no unexpected drop");
    expect(r.unexpectedCloses == 0, "no connection closed by the device");
    // Three causes share this message; the line of connect failures and time-outs printed above
    // tells which one it was.
    expect(r.connectFailures == 0 && r.loginTimeouts == 0 && r.subLoginFailures == 0, "every login succeeded");
    // A lower bound, because the count is of sessions and not of distinct devices.
    expect(r.sessionsStreaming >= uint64_t(o.devices), "every device streamed");
    // With 0 channels no media is asked for, so an absence of frames is accepted.
    expect(m.frames > 0 || o.channels == 0, "frames arrived");
    // An alarm type of 0 turns this check off; otherwise at least as many echoes as devices are
    // needed.
    expect(o.alarmType == 0 || r.alarmEchoes >= uint64_t(o.devices), "every alarm subscription echoed");
    expect(r.alarmReports >= minAlarmReports, "alarm reports arrived");
    // Skipped when no discovery port was given. Otherwise the negative count of a missing result
    // fails here as well, unlike in the report, where it is just left out.
    expect(o.discoverPort == 0 || r.discovered >= o.devices, "every device answered discovery");
    // Passes when --fps was not given, since outside is counted only for a wanted rate above 0.
    expect(outside == 0, "frame rate within tolerance");
    std::printf("%s\n", failures ? "load_client: FAILED" : "load_client: OK");
    return failures ? 1 : 0;
}
