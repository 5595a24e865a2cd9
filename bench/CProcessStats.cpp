/*
 * Measures the running process through getrusage and /proc, and adjusts its descriptor limit and
 * cpu affinity. Two samples taken at different times go to Cores, which relates CPU time to
 * elapsed time. No state is kept between calls.
 */
#include "bench/CProcessStats.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <sched.h>
#include <cstdlib>
#include <sys/resource.h>
#include <unistd.h>

// A source that cannot be read leaves its fields at their defaults; the others are still filled.
ProcessSample CProcessStats::Sample()
{
    ProcessSample s;
    s.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) == 0)
        s.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
            unsigned long long value = 0;
            // sscanf returns 1 only on the line whose label matches, and the blank in the format
            // also accepts the tab found there.
            if (std::sscanf(line, "VmRSS: %llu kB", &value) == 1)
                s.rssBytes = value * 1024;
            else if (std::sscanf(line, "Threads: %llu", &value) == 1)
                s.threads = int(value);
        }
        std::fclose(f);
    }
    if (DIR* d = opendir("/proc/self/fd")) {
        int count = 0;
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                ++count;
        closedir(d);
        // The status file is closed by now, so only the directory stream inflates the count.
        s.descriptors = count - 1; // the directory's own descriptor
    }
    return s;
}

double CProcessStats::Cores(const ProcessSample& from, const ProcessSample& to)
{
    const double wall = to.wallSeconds - from.wallSeconds;
    // 6 s of CPU over 2 s of wall time gives 3 cores.
    return wall > 0 ? (to.cpuSeconds - from.cpuSeconds) / wall : 0;
}

uint64_t CProcessStats::RaiseDescriptorLimit(uint64_t wanted)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    if (limit.rlim_cur >= wanted)
        return limit.rlim_cur;
    rlimit raised = limit;
    raised.rlim_cur = wanted;
    // The soft limit may not exceed the hard one, so both go up together; if that is refused, the
    // soft limit is raised to the old hard limit.
    if (raised.rlim_max < wanted)
        raised.rlim_max = wanted; // works only with the privilege to raise the hard limit
    if (setrlimit(RLIMIT_NOFILE, &raised) != 0) {
        raised = limit;
        raised.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &raised);
    }
    getrlimit(RLIMIT_NOFILE, &limit);
    return limit.rlim_cur;
}

bool CProcessStats::PinTo(const std::string& cpus)
{
    if (cpus.empty())
        return true;
    cpu_set_t set;
    CPU_ZERO(&set);
    size_t at = 0;
    while (at < cpus.size()) {
        size_t comma = cpus.find(',', at);
        std::string part = cpus.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        // atoi stops at the dash: "0-3,6" gives 0 to 3 from the first part, then 6 alone from the
        // second.
        int lo = std::atoi(part.c_str()), hi = lo;
        if (size_t dash = part.find('-'); dash != std::string::npos)
            hi = std::atoi(part.c_str() + dash + 1);
        for (int c = lo; c <= hi && c < CPU_SETSIZE; ++c)
            CPU_SET(c, &set);
        if (comma == std::string::npos)
            break;
        at = comma + 1;
    }
    return sched_setaffinity(0, sizeof set, &set) == 0;
}
