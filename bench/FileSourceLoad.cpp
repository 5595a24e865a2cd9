// Load program of the recorded-file sources (run by hand, bounded, no network).
//
//   file_source_load pacing <sources> <seconds>
//       <sources> file sources at 25 fps with a counting receiver each: frame intervals
//       and CPU, then, in the same run, a single-thread baseline that sleeps to the next
//       due frame (clock_nanosleep) and makes the same SendFrame calls; and, stopped, the
//       timer thread and its wake-ups.
//   file_source_load resident <sources> <memory|file>
//       resident memory per running source, 10 s files of 20 KB frames.
//   file_source_load index <MiB> [garbage per mille]
//       SiftonBuildIndex against a plain read() loop over the same cached file.
#include "bench/CLatencyStats.h"
#include "bench/CProcessStats.h"
#include "provider/CAVFrame.h"
#include "provider/CFileStreamSource.h"
#include "provider/DeviceFunctions.h"
#include "provider/IDataReceiver.h"
#include "provider/LoginFileInfor.h"
#include "sdk/sifton/Sifton.h"
#include "sdk/sifton/writer/CQvavGenerator.h"
#include "sdk/sifton/writer/CQvavWriter.h"
#include "tools/DebugOutput.h"
#include "tools/OSTimer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Microseconds on the monotonic clock. Pacing passes these values to clock_nanosleep as absolute
// times, so the two clocks must stay the same.
uint64_t NowMicros()
{
    return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count());
}

// Counts frames and the intervals between them; one source's thread calls it.
class IntervalReceiver : public IDataReceiver {
public:
    // Reserves up front so that recording an interval need not allocate while the run is being
    // measured.
    explicit IntervalReceiver(size_t expected) { intervals.reserve(expected); }
    int OnReceiveFrame(const CAVFrame* frame) override
    {
        const uint64_t now = NowMicros();
        // A zero `last` means no frame has been seen yet, so the first frame only sets the
        // starting point: 250 frames give 249 intervals.
        if (last != 0)
            intervals.push_back(now - last);
        last = now;
        bytes += uint64_t(frame->Length);
        return 0;
    }
    // clear() keeps the reserved memory, so the receiver can record a second run without
    // allocating again.
    void Reset()
    {
        intervals.clear();
        last = 0;
        bytes = 0;
    }
    std::vector<uint64_t> intervals;
    uint64_t last = 0;
    uint64_t bytes = 0;
};

// Writes a generated recording at 25 fps and returns its path. Failure ends the whole program, so
// callers need no check of their own.
std::string WriteSample(const std::string& path, int seconds, int64_t bitRate)
{
    QvavStreamOptions options;
    options.seconds = seconds;
    options.fps = 25;
    options.gop = 25;
    options.bitRate = bitRate;
    std::string error;
    if (!WriteGeneratedFile(options, path, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(1);
    }
    return path;
}

struct Summary {
    double meanMs;
    double p99Ms;
    double maxMs;
    size_t intervals;
    double cores;
};

// Pools the intervals of all receivers before taking the percentile, so one badly paced source
// shows up in p99 and max instead of vanishing in an average per source. Intervals come in as
// microseconds and leave as milliseconds.
Summary Summarise(const std::vector<std::unique_ptr<IntervalReceiver>>& receivers, double cores)
{
    CLatencyStats stats;
    uint64_t sum = 0;
    for (const auto& r : receivers)
        for (uint64_t i : r->intervals) {
            stats.Add(i);
            sum += i;
        }
    // At least 1, so a run without intervals gives a mean of 0 and not a division by zero.
    const double n = double(std::max<size_t>(1, stats.Count()));
    return {double(sum) / n / 1000.0, double(stats.Percentile(99)) / 1000.0, double(stats.Max()) / 1000.0,
            stats.Count(), cores};
}

void Print(const char* what, const Summary& s)
{
    std::printf("%-9s intervals %zu  mean %.2f ms  p99 %.2f ms  max %.2f ms  CPU %.3f cores\n", what, s.intervals,
                s.meanMs, s.p99Ms, s.maxMs, s.cores);
}

// A source fed by hand for the baseline.
class HandSource : public CFileStreamSource {
public:
    // Does nothing, as this source is never registered: Pacing calls SendFrame on it directly.
    long Login(LoginInfor*) override { return 0; }
};

// Runs the same load twice with the same receivers: first through the registered sources, then
// from one loop on this thread. The first run must come first, because the baseline takes over the
// phase of each source from its last frame.
int Pacing(int sources, int seconds)
{
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char folder[] = "/tmp/tw-file-load-XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    const std::string path = WriteSample(std::string(folder) + "/pace.qvav", 10, 4000000);
    // Slightly more than 25 frames per second need: 60 s reserve 1570 entries for about 1500
    // frames.
    const size_t expected = size_t(seconds) * 26 + 10;

    // The registration calls get raw pointers to these objects. Holding each by unique_ptr keeps
    // its address fixed while the vectors grow.
    std::vector<std::unique_ptr<IntervalReceiver>> receivers;
    std::vector<std::unique_ptr<CFileStreamSource>> list;
    std::vector<std::unique_ptr<LoginFileInfor>> records;
    for (int i = 0; i < sources; ++i) {
        receivers.push_back(std::make_unique<IntervalReceiver>(expected));
        list.push_back(std::make_unique<CFileStreamSource>());
        records.push_back(std::make_unique<LoginFileInfor>());
        records.back()->FilePath = path;
        records.back()->LoadingType = true;
        // The receiver is attached before the source is registered, so it is in place when the
        // first frames come.
        DEVICE_AddStreamReceive(list.back().get(), receivers.back().get(), 0);
        if (DEVICE_RegisterDeviceSource(records.back().get(), list.back().get()) != 1) {
            std::fprintf(stderr, "source %d did not start\n", i);
            return 1;
        }
    }
    // Lets the sources settle; the reset then discards the intervals of the start-up.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (auto& r : receivers)
        r->Reset();
    const uint64_t wakeUps0 = OSTimerDefaultService().WakeUps();
    const ProcessSample a = CProcessStats::Sample();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    // Taken before DEVICE_StopEngine, so the cost of stopping is not charged to the sources. The
    // intervals are summarised after the stop.
    const ProcessSample b = CProcessStats::Sample();
    const uint64_t wakeUps = OSTimerDefaultService().WakeUps() - wakeUps0;
    DEVICE_StopEngine();
    const Summary engine = Summarise(receivers, CProcessStats::Cores(a, b));

    // Stopped: no timer thread and no wake-ups.
    const bool threadAfterStop = OSTimerDefaultService().ThreadRunning();
    const uint64_t stoppedWakeUps0 = OSTimerDefaultService().WakeUps();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const uint64_t stoppedWakeUps = OSTimerDefaultService().WakeUps() - stoppedWakeUps0;

    // Baseline: one thread, the same frames out of one memory copy, the same SendFrame
    // calls, sleeping to the next due frame.
    std::vector<uint8_t> copy;
    {
        FILE* f = std::fopen(path.c_str(), "rb");
        std::fseek(f, 0, SEEK_END);
        copy.resize(size_t(std::ftell(f)));
        std::fseek(f, 0, SEEK_SET);
        if (std::fread(copy.data(), 1, copy.size(), f) != copy.size())
            return 1;
        std::fclose(f);
    }
    std::vector<std::pair<size_t, uint32_t>> frames; // offset, length
    // Walks the recording once to find where each frame starts. The length covers the header too,
    // since adding it leads straight to the next frame. Fewer than 24 remaining bytes end the
    // walk.
    for (size_t at = 0; at + 24 <= copy.size();) {
        const uint32_t length = QvavHeader::Length(copy.data() + at);
        frames.emplace_back(at, length);
        at += length;
    }
    // Each hand-fed source keeps the phase its engine had: the baseline sleeps to the next
    // frame due of any source, as a minimal pacer would.
    std::vector<std::unique_ptr<HandSource>> hand;
    std::vector<uint64_t> due;      // microseconds
    std::vector<size_t> position;   // the next frame of each source
    const uint64_t start = NowMicros() + 100000;
    for (int i = 0; i < sources; ++i) {
        hand.push_back(std::make_unique<HandSource>());
        // 40000 microseconds are one frame at 25 fps, so the remainder is the source's place
        // within the period. It must be read before Reset clears `last`.
        const uint64_t phase = receivers[size_t(i)]->last % 40000;
        // Rounds the start down to a whole period, then adds the phase and one more period, so the
        // first frame is always due after the start. A start of 1,010,000 with a phase of 15,000
        // gives 1,000,000 + 15,000 + 40,000 = 1,055,000.
        due.push_back(start - start % 40000 + phase + 40000);
        position.push_back(0);
        receivers[size_t(i)]->Reset();
        hand.back()->AddStreamReceiver(receivers[size_t(i)].get(), 0);
    }
    const ProcessSample c = CProcessStats::Sample();
    const uint64_t end = NowMicros() + uint64_t(seconds) * 1000000;
    uint64_t baselineWakeUps = 0;
    // Each round sleeps until the earliest due frame, then serves every source that is due by
    // then. Sources with nearly the same phase share a wake-up, so there can be fewer wake-ups
    // than frames.
    for (;;) {
        const uint64_t next = *std::min_element(due.begin(), due.end());
        if (next >= end)
            break;
        struct timespec at;
        // steady_clock is CLOCK_MONOTONIC on Linux.
        at.tv_sec = time_t(next / 1000000);
        // The part below one second, in nanoseconds: 1,055,000 microseconds become 1 s and
        // 55,000,000 ns.
        at.tv_nsec = long(next % 1000000) * 1000;
        // An absolute time keeps the work done in SendFrame from lengthening the period; if it has
        // already passed, the call returns at once.
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
        ++baselineWakeUps;
        const uint64_t now = NowMicros();
        for (size_t i = 0; i < hand.size(); ++i) {
            if (due[i] > now)
                continue;
            CAVFrame frame;
            // Points into the loaded copy without duplicating the frame, so `copy` must stay
            // unchanged while the loop runs.
            frame.Data = copy.data() + frames[position[i]].first;
            frame.Length = int32_t(frames[position[i]].second);
            hand[i]->SendFrame(&frame);
            // Starts again at the first frame after the last one, so a short recording can fill a
            // run of any length.
            position[i] = (position[i] + 1) % frames.size();
            // Counted from the due time and not from now, so delays do not add up. A source more
            // than one period behind sends one frame per round until it has caught up.
            due[i] += 40000;
        }
    }
    const ProcessSample d = CProcessStats::Sample();
    const Summary baseline = Summarise(receivers, CProcessStats::Cores(c, d));

    std::printf("%d file sources at 25 fps, %d s\n", sources, seconds);
    Print("engines", engine);
    Print("baseline", baseline);
    std::printf("CPU engines / baseline: %.2f\n", baseline.cores > 0 ? engine.cores / baseline.cores : 0.0);
    std::printf("wake-ups per second: timer %.0f, baseline %.0f\n", double(wakeUps) / seconds,
                double(baselineWakeUps) / seconds);
    std::printf("stopped: timer thread %s, %llu wake-ups in 1 s\n", threadAfterStop ? "running" : "gone",
                (unsigned long long)stoppedWakeUps);
    // Called while the sources, receivers and records still exist, as the registration holds
    // pointers to them.
    DEVICE_ClearSrouce();
    std::string rm = std::string("rm -rf ") + folder;
    return std::system(rm.c_str()) == 0 ? 0 : 1;
}

// Compares resident memory before and after the sources have played, and divides the growth by
// their number. The sources keep running while the second sample is taken.
int Resident(int sources, bool memory)
{
    char folder[] = "/tmp/tw-file-load-XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    // 10 s of 20 KB frames: 25 fps at 4 Mbit/s.
    const std::string path = WriteSample(std::string(folder) + "/resident.qvav", 10, 4000000);
    const ProcessSample before = CProcessStats::Sample();
    std::vector<std::unique_ptr<IntervalReceiver>> receivers;
    std::vector<std::unique_ptr<CFileStreamSource>> list;
    std::vector<std::unique_ptr<LoginFileInfor>> records;
    for (int i = 0; i < sources; ++i) {
        receivers.push_back(std::make_unique<IntervalReceiver>(0));
        // The receiver's own list should not count as memory of the source, so it starts without a
        // reserve.
        receivers.back()->intervals.shrink_to_fit();
        list.push_back(std::make_unique<CFileStreamSource>());
        records.push_back(std::make_unique<LoginFileInfor>());
        records.back()->FilePath = path;
        records.back()->LoadingType = memory;
        DEVICE_AddStreamReceive(list.back().get(), receivers.back().get(), 0);
        DEVICE_RegisterDeviceSource(records.back().get(), list.back().get());
    }
    // Long enough to loop once: every frame has been read.
    std::this_thread::sleep_for(std::chrono::seconds(11));
    for (auto& r : receivers) {
        // clear() alone would keep the memory; shrink_to_fit asks for its release, so the recorded
        // intervals stay out of the sample below.
        r->intervals.clear();
        r->intervals.shrink_to_fit();
    }
    const ProcessSample after = CProcessStats::Sample();
    FILE* f = std::fopen(path.c_str(), "rb");
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fclose(f);
    const double per = double(after.rssBytes - before.rssBytes) / sources;
    // In memory mode the file size is taken off to show the overhead: 5,100,000 bytes per source
    // with a 5,000,000-byte file leave 97.7 KiB. In file mode nothing is taken off.
    std::printf("%d %s-mode sources, file %ld bytes: resident %.1f KiB per source (file + %.1f KiB)\n", sources,
                memory ? "memory" : "file", size, per / 1024, (per - (memory ? double(size) : 0)) / 1024);
    DEVICE_ClearSrouce();
    // Locals are destroyed in reverse order, so the records would go before the sources. Clearing
    // the list here destroys the sources while their records and receivers still exist.
    list.clear();
    std::string rm = std::string("rm -rf ") + folder;
    return std::system(rm.c_str()) == 0 ? 0 : 1;
}

// Times plain sequential reads in blocks of 1 MiB. Opening the file and allocating the buffer
// happen before the clock starts. The end of the file and a read error both end the loop, and
// *bytes gets what was read until then.
double ReadLoopSeconds(const std::string& path, uint64_t* bytes)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<uint8_t> buffer(1 << 20);
    const auto start = Clock::now();
    uint64_t total = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n <= 0)
            break;
        total += uint64_t(n);
    }
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    ::close(fd);
    *bytes = total;
    return s;
}

// The time includes opening and closing the handle as well as building the index.
double IndexSeconds(const std::string& path, int* records)
{
    const auto start = Clock::now();
    SiftonHandle handle = nullptr;
    SiftonOpen(path.c_str(), &handle);
    *records = SiftonBuildIndex(handle, 0, 1);
    SiftonClose(handle);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Writes a test file of about the given size, then times reading it against indexing it, both from
// the page cache.
int Index(int mib, int garbagePerMille)
{
    char folder[] = "/tmp/tw-file-load-XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    const std::string path = std::string(folder) + "/index.qvav";
    {
        FILE* f = std::fopen(path.c_str(), "wb");
        std::vector<uint8_t> chunk;
        uint64_t written = 0;
        uint32_t n = 0;
        // The filler after each frame, as a share of the frame size: 100 per mille of 20480 bytes
        // are 2048 bytes. With 0 it is empty and the frames follow each other directly.
        std::vector<uint8_t> garbage(size_t(20480 * garbagePerMille / 1000), 0x5A);
        // The cast comes before the shift, as 2048 MiB would already overflow an int. The size is
        // tested before each frame, so the file can exceed it by up to one frame with its filler.
        while (written < uint64_t(mib) << 20) {
            chunk.clear();
            QvavFrameSpec spec;
            spec.type = n % 25 == 0 ? QvavHeader::kIFrame : QvavHeader::kPFrame;
            spec.rate = n % 25 == 0 ? 25 : 0;
            spec.length = 20480;
            spec.frameNumber = n++;
            CQvavWriter::AppendFrame(spec, chunk);
            chunk.insert(chunk.end(), garbage.begin(), garbage.end());
            std::fwrite(chunk.data(), 1, chunk.size(), f);
            written += chunk.size();
        }
        std::fclose(f);
    }
    uint64_t bytes = 0;
    ReadLoopSeconds(path, &bytes); // into the page cache
    double bestRead = 1e9, bestIndex = 1e9;
    int records = 0;
    const ProcessSample before = CProcessStats::Sample();
    // The two measurements alternate, so both meet similar conditions, and the fastest of each is
    // kept because disturbances can only add time.
    for (int round = 0; round < 5; ++round) {
        bestRead = std::min(bestRead, ReadLoopSeconds(path, &bytes));
        bestIndex = std::min(bestIndex, IndexSeconds(path, &records));
    }
    const ProcessSample after = CProcessStats::Sample();
    const double mb = double(bytes) / 1e6;
    // The last percentage is the indexing speed relative to plain reading: 0.10 s for reading and
    // 0.20 s for indexing give 50%. If resident memory shrank, taking the smaller value off makes
    // the growth 0 instead of letting the unsigned difference wrap.
    std::printf("%d MiB, %d per mille garbage, %d records: read() %.0f MB/s, SiftonBuildIndex %.0f MB/s: %.0f%%"
                " (best of 5 each); resident grew %.1f MiB\n",
                mib, garbagePerMille, records, mb / bestRead, mb / bestIndex, 100.0 * bestRead / bestIndex,
                double(after.rssBytes - std::min(after.rssBytes, before.rssBytes)) / (1 << 20));
    ::unlink(path.c_str());
    ::rmdir(folder);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    SetDebugCapture([](const std::string&) {}); // a line per garbage run in the index mode
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "pacing")
        return Pacing(argc > 2 ? std::atoi(argv[2]) : 100, argc > 3 ? std::atoi(argv[3]) : 60);
    // Memory mode needs the exact word "memory"; another word, or none, selects file mode.
    if (mode == "resident")
        return Resident(argc > 2 ? std::atoi(argv[2]) : 100, argc > 3 && std::string(argv[3]) == "memory");
    if (mode == "index")
        return Index(argc > 2 ? std::atoi(argv[2]) : 1024, argc > 3 ? std::atoi(argv[3]) : 0);
    std::fprintf(stderr, "usage: file_source_load pacing|resident|index ...\n");
    return 2;
}
