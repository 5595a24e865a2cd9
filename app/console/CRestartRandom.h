#pragma once
// The restart cycle's pseudo-random numbers: the runtime library's classic generator,
// never seeded, so every run draws the same intervals (41, 18467, 6334, ...).
#include <cstdint>

class CRestartRandom {
public:
    // 0 to 32767.
    int Next();

    // The one generator of the process, as the runtime library's was.
    static CRestartRandom& Process();

private:
    uint32_t m_state = 1;
};

// The interval in seconds before a device's next restart tick: max when min equals max,
// else min + r mod (max - min), so max itself is never drawn and the spread is at most
// 32767 s. Computed in 64 bits; under 1 s counts as 1 s.
int64_t DrawRestartInterval(int32_t minSeconds, int32_t maxSeconds, CRestartRandom& random);
