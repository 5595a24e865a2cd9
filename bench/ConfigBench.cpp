// Simulator.xml at the scale of a large farm: 10,000 device sources, 10,000 devices of 4
// channels, all with passwords, 10,000 alarm records (about 10 MiB). Each figure is set
// against a baseline of the same bytes in the same run: a plain read, a plain write with
// fsync and rename. Heap figures count every operator new, the aligned forms too; the
// peak is the most bytes live at once. Usage: config_bench [repeats]
#include <fcntl.h>
#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "app/config/CConfigStore.h"
#include "app/config/FileTools.h"
#include "app/config/QVXML.h"

namespace {

// The program is single-threaded: plain counters keep the counting cheap.
long long g_live = 0;
long long g_peak = 0;

// Counts the size the allocator really gave, not the size asked for, because Release has only the
// pointer and must subtract exactly what was added here. A null pointer throws before either
// counter changes, so a failed allocation leaves no trace in the figures.
void Counted(void* p)
{
    if (!p)
        throw std::bad_alloc();
    g_live += (long long)malloc_usable_size(p);
    if (g_live > g_peak)
        g_peak = g_live;
}

// Take g_live as the base and then call this, with no allocation between them: with 30 bytes live
// the peak restarts at 30, and a rise to 100 makes PeakAbove(30) return 70.
void ResetPeak() { g_peak = g_live; }
long long PeakAbove(long long base) { return g_peak - base; }

using Clock = std::chrono::steady_clock;
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// This thread's processor time: on the shared machine it varies far less than the wall
// time, which waits for the disk and for other processes.
double CpuMs()
{
    // Reads the calling thread's clock alone. A reading of 2 s and 500,000 ns gives 2000.5 ms;
    // only differences between two readings mean anything here.
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Takes the vector by value so that sorting leaves the caller's samples in order. An even count
// gives the upper of the two middle values: of 4 samples, index 2, the third smallest. The vector
// must not be empty, which main ensures by running at least one round.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Reads blocks of 64 KiB until read returns zero or an error, so a file that can't be read gives
// an empty or shortened string, not an exception.
std::string ReadAll(const std::filesystem::path& path)
{
    std::string bytes;
    const int fd = open(path.c_str(), O_RDONLY);
    char block[1 << 16];
    for (ssize_t n; (n = read(fd, block, sizeof block)) > 0;)
        bytes.append(block, size_t(n));
    close(fd);
    return bytes;
}

// Writes beside the target and renames over it, so the target's name never shows a half-written
// file. The fsync comes before the rename because the data must be on disk before the name points
// to it; it is also a large part of the cost being compared. A short write ends the program, since
// its time would be worthless as a baseline.
void PlainWrite(const std::filesystem::path& path, const std::string& bytes)
{
    const std::string temporary = path.string() + ".plain";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()))
        std::abort();
    fsync(fd);
    close(fd);
    rename(temporary.c_str(), path.c_str());
}

} // namespace

void* operator new(size_t size)
{
    // A request for zero bytes must still return a distinct pointer, and malloc(0) may return
    // null, which Counted would take for a failure.
    void* p = std::malloc(size ? size : 1);
    Counted(p);
    return p;
}
void* operator new[](size_t size) { return operator new(size); }
namespace {
// Every form of delete; malloc and posix_memalign memory is freed alike.
void Release(void* p) noexcept
{
    // The size has to be read before the free; afterwards the block may no longer be asked about.
    if (p)
        g_live -= (long long)malloc_usable_size(p);
    std::free(p);
}
} // namespace
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, size_t) noexcept { Release(p); }
void operator delete[](void* p, size_t) noexcept { Release(p); }
// The tree's arena takes its blocks through the aligned forms.
void* operator new(size_t size, std::align_val_t alignment)
{
    // posix_memalign refuses alignments smaller than a pointer, so a request for 4 is raised to 8
    // on a 64-bit system.
    const size_t a = std::max(size_t(alignment), sizeof(void*));
    void* p = nullptr;
    // The failure is in the return code and p is not dependable then; null makes Counted throw
    // std::bad_alloc, as operator new must.
    if (posix_memalign(&p, a, size ? size : 1) != 0)
        p = nullptr;
    Counted(p);
    return p;
}
void* operator new[](size_t size, std::align_val_t alignment) { return operator new(size, alignment); }
void operator delete(void* p, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Release(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { Release(p); }

int main(int argc, char** argv)
{
    // Text that is no number becomes 0 and is raised to 1, so each loop below has at least one
    // sample. The mode is the second argument, so the repeats must be given before it, as in "5
    // parse".
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    // mkdtemp writes the chosen name over the X's, so this must be a writable array, not a pointer
    // to a literal.
    char pattern[] = "/tmp/twcfgbench-XXXXXX";
    if (!mkdtemp(pattern))
        return 1;
    const std::filesystem::path folder = pattern;
    // Each store and password protector in main gets this same path, so the fixture and the later
    // loads work with one key.
    const std::filesystem::path keyFile = folder / "key" / "password.key";

    // The fixture, built in memory and saved once. The bulk add is set against copying the
    // same records into a plain map.
    {
        CConfigStore store(folder, nullptr, keyFile);
        std::vector<CSimulatorDeviceObj> devices(10000);
        for (int i = 0; i < 10000; ++i) {
            CSimulatorDeviceObj& device = devices[size_t(i)];
            device.Name = u"Simulated recorder";
            device.DeviceIP = u"127.0.1.1";
            // The ports run from 37777 to 47776, distinct and within the 16-bit range.
            device.DevicePort = 37777 + i;
            device.UserName = u"admin";
            device.Password = u"device-password";
            device.EnableRestart = i % 2;
            device.RestartIntervalMin = 60;
            device.RestartIntervalMax = 600;
            for (int c = 0; c < 4; ++c)
                device.channels[c] = ChannelInfo{c, i, c % 2, u"通道" + XmlString(1, char16_t(u'0' + c))};
        }
        auto t0 = Clock::now();
        {
            // The map lives in its own block, so destroying the copies falls inside the baseline's
            // time. The store lives on past its own timing, so its teardown is not in the figure
            // for AddSimulator.
            std::map<int32_t, CSimulatorDeviceObj> plain;
            for (int i = 0; i < 10000; ++i)
                plain.insert_or_assign(i, devices[size_t(i)]);
        }
        const double plainAdds = Ms(Clock::now() - t0);
        t0 = Clock::now();
        for (const CSimulatorDeviceObj& device : devices)
            store.AddSimulator(device);
        const double adds = Ms(Clock::now() - t0);
        std::printf("10,000 AddSimulator: %.1f ms, copies into a plain map %.1f ms\n", adds, plainAdds);
        for (int i = 0; i < 10000; ++i)
            store.SetAlarm(AutoAlarmEntry{i, i % 4, 5, 0, 2}, true);
        // Sources go in through a document: AddDeviceSource saves each time.
        XmlString sources = u"<SimulatorConfig><AVSources>";
        CPasswordProtector passwords(keyFile, nullptr);
        for (int i = 0; i < 10000; ++i) {
            CDeviceSourceObj source;
            source.id = i;
            source.type = 1;
            source.Name = u"Camera";
            source.DeviceIP = u"10.1.2.3";
            source.DevicePort = 37777;
            source.UserName = u"admin";
            source.Password = u"source-password";
            source.ChannelID = i;
            source.ChannelName = u"通道0";
            source.IsAvailble = true;
            source.ToXml(sources, passwords);
        }
        sources += u"</AVSources></SimulatorConfig>";
        store.ParseSimulatorConfig(*ParseXmlDocument(sources.c_str()));
        if (!store.Save())
            return 1;
    }
    // The block above has ended, so the store's destructor has done its last save and the bytes
    // read here are the final file.
    const std::filesystem::path file = folder / "Data" / "Simulator.xml";
    const std::string bytes = ReadAll(file);
    std::printf("fixture: %zu bytes (%.2f MiB)\n", bytes.size(), bytes.size() / 1048576.0);

    if (argc > 2 && std::string(argv[2]) == "parse") {
        const std::string text = ReadAll(file);
        for (int r = 0; r < repeats; ++r) {
            auto t0 = Clock::now();
            const double c0 = CpuMs();
            // The tree stays alive until the round ends, after the printf, so freeing it is not in
            // the printed time.
            auto root = LoadXmlFromBuffer(text.size(), reinterpret_cast<const uint8_t*>(text.data()));
            std::printf("parse %.1f ms (processor %.1f ms)\n", Ms(Clock::now() - t0), CpuMs() - c0);
        }
        return 0;
    }
    if (argc > 2 && std::string(argv[2]) == "save") {
        CConfigStore store(folder, nullptr, keyFile);
        store.Load();
        for (int r = 0; r < repeats; ++r) {
            auto t0 = Clock::now();
            const double c0 = CpuMs();
            store.Save();
            std::printf("save %.1f ms (processor %.1f ms)\n", Ms(Clock::now() - t0), CpuMs() - c0);
        }
        return 0;
    }
    if (argc > 2 && std::string(argv[2]) == "phases") {
        for (int r = 0; r < repeats; ++r) {
            auto t0 = Clock::now();
            UniqueFd fd = OpenForReading(file);
            auto root = LoadXmlFromFile(fd.get(), kSimulatorXmlFileCap);
            auto t1 = Clock::now();
            // Creating the protector counts towards the records phase, as opening the file counts
            // towards the parse phase.
            CPasswordProtector passwords(keyFile, nullptr);
            CSimulatorConfigData data;
            data.FromXml(*root, passwords, nullptr);
            auto t2 = Clock::now();
            // Frees the tree here and not at the end of the round, which gives the release a phase
            // of its own.
            root.reset();
            auto t3 = Clock::now();
            std::printf("parse %.1f ms, records %.1f ms, free tree %.1f ms\n", Ms(t1 - t0), Ms(t2 - t1), Ms(t3 - t2));
        }
        return 0;
    }
    std::vector<double> plainRead, load, plainWrite, save, utf8, utf16;
    long long loadPeak = 0;
    for (int r = 0; r < repeats; ++r) {
        auto t0 = Clock::now();
        const std::string again = ReadAll(file);
        plainRead.push_back(Ms(Clock::now() - t0));

        // Taken after the plain read, so the bytes held in `again` are not charged to the load.
        const long long base = g_live;
        ResetPeak();
        t0 = Clock::now();
        {
            CConfigStore store(folder, nullptr, keyFile);
            store.Load();
            load.push_back(Ms(Clock::now() - t0));
            // The peak is read before PlainWrite and Save can allocate. The worst round is kept
            // here, while the times are reduced to medians.
            loadPeak = std::max(loadPeak, PeakAbove(base));

            t0 = Clock::now();
            // Writes the bytes just read to another name in the same folder: the same file system
            // is measured and Simulator.xml stays intact for the next round.
            PlainWrite(folder / "Data" / "plain.xml", again);
            plainWrite.push_back(Ms(Clock::now() - t0));
            t0 = Clock::now();
            if (!store.Save())
                return 1;
            save.push_back(Ms(Clock::now() - t0));
        } // the destructor saves once more, outside the timing
    }
    const std::string utf16Bytes = [&] {
        const auto text = DecodeNarrowText(bytes.data(), bytes.size());
        // FF FE is the byte order mark of little-endian UTF-16. The text is appended as it lies in
        // memory, two bytes to a unit, so this holds on a little-endian machine: "A" becomes 41
        // 00.
        std::string out = "\xFF\xFE";
        out.append(reinterpret_cast<const char*>(text->data()), text->size() * 2);
        return out;
    }();
    for (int r = 0; r < repeats; ++r) {
        auto t0 = Clock::now();
        auto root = LoadXmlFromBuffer(bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
        utf8.push_back(Ms(Clock::now() - t0));
        if (!root)
            return 1;
        t0 = Clock::now();
        root = LoadXmlFromBuffer(utf16Bytes.size(), reinterpret_cast<const uint8_t*>(utf16Bytes.data()));
        utf16.push_back(Ms(Clock::now() - t0));
        if (!root)
            return 1;
    }
    // Speeds use decimal megabytes, sizes above use MiB. Dividing by the UTF-8 size in both cases
    // makes the two speeds comparable: 10 MB in 50 ms is 200 MB/s. The figure in brackets uses the
    // UTF-16 bytes, about twice as many for mostly ASCII text.
    const double mb = bytes.size() / 1e6;
    std::printf("load: %.1f ms, plain read %.1f ms: %.1f ms above (target <= 200)\n", Median(load),
                Median(plainRead), Median(load) - Median(plainRead));
    std::printf("load peak heap: %.1f MiB = %.1fx the file (target <= 24x)\n", loadPeak / 1048576.0,
                double(loadPeak) / double(bytes.size()));
    std::printf("save: %.1f ms, plain write+fsync+rename %.1f ms: %.1f ms above (target <= 100)\n", Median(save),
                Median(plainWrite), Median(save) - Median(plainWrite));
    std::printf("LoadXmlFromBuffer UTF-8: %.1f ms, %.0f MB/s; UTF-16: %.1f ms, %.0f MB/s of the same text "
                "(%.0f MB/s of its bytes) (target >= 100)\n",
                Median(utf8), mb / (Median(utf8) / 1000), Median(utf16), mb / (Median(utf16) / 1000),
                utf16Bytes.size() / 1e6 / (Median(utf16) / 1000));

    // 32 MiB of empty elements under one root.
    std::string empty = "<r>";
    const size_t target = size_t(32) << 20;
    // The two fours are the next element and the closing tag. 3 + 4 * 8,388,606 + 4 gives
    // 33,554,431 bytes, so 8,388,606 elements fit and the resize adds one space, which XML allows
    // after the root.
    while (empty.size() + 4 + 4 <= target)
        empty += "<a/>";
    empty += "</r>";
    empty.resize(target, ' ');
    // Taken once the input is built, so its own 32 MiB are not part of the peak.
    const long long base = g_live;
    ResetPeak();
    auto t0 = Clock::now();
    auto root = LoadXmlFromBuffer(empty.size(), reinterpret_cast<const uint8_t*>(empty.data()));
    const double emptyMs = Ms(Clock::now() - t0);
    const long long peak = PeakAbove(base);
    t0 = Clock::now();
    // Must be read before the reset; a failed parse shows up as 0 elements.
    const size_t elements = root ? root->children.size() : 0;
    root.reset();
    const double freeMs = Ms(Clock::now() - t0);
    // Each element takes 4 bytes of input, so the target of 48 allows 192 bytes of heap for each
    // one.
    std::printf("32 MiB of empty elements (%zu): %.0f ms to parse, %.0f ms to free; peak heap %.1f bytes per "
                "input byte (target <= 48)\n",
                elements, emptyMs, freeMs, double(peak) / double(empty.size()));

    // With an error code the removal does not throw, so failed cleanup can't spoil a finished run.
    // The targets are only printed: the exit status is 0 whatever the figures are.
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return 0;
}
