#pragma once
// The clock of one feeder thread: a tick every 1/frameRate s, feeders spread over one
// interval so their bursts do not coincide, and no catch-up burst after a stall.
#include <atomic>
#include <chrono>
#include <cstdint>

class CFeedPacer {
public:
    CFeedPacer(int frameRate, int index, int count);
    // Sleeps until the next tick.
    void WaitTick();
    // The tick's work is done: schedule the next one, skipping ticks already missed.
    void EndTick();

    std::atomic<uint64_t> lateTicks{0};    // ticks begun more than one interval late
    std::atomic<uint64_t> skippedTicks{0}; // ticks left out after a stall

private:
    using Clock = std::chrono::steady_clock;
    Clock::duration m_interval;
    Clock::time_point m_next;
};
