#pragma once
// What /proc tells about this process: CPU time, resident memory, threads, descriptors.
#include <cstdint>
#include <string>

struct ProcessSample {
    double cpuSeconds = 0;  // user + system
    uint64_t rssBytes = 0;
    int threads = -1;     // -1: /proc could not be read (no descriptor left)
    int descriptors = -1;
    double wallSeconds = 0; // steady clock
};

class CProcessStats {
public:
    static ProcessSample Sample();
    // CPU use between two samples in cores (1.0 = one core busy).
    static double Cores(const ProcessSample& from, const ProcessSample& to);
    // Raises the descriptor limit as far as the process may (a farm needs many).
    static uint64_t RaiseDescriptorLimit(uint64_t wanted);
    // Pins the calling thread, and the threads it starts from now on, to a cpu list such
    // as "0-3,6". An empty list changes nothing; false when the pinning failed.
    static bool PinTo(const std::string& cpus);
};
