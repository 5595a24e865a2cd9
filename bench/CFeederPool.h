#pragma once
// The feeder threads of a farm: each runs its share of the channels once per frame tick,
// the threads spread over one interval, and every tick's frames counted for the reports.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "bench/CFeedPacer.h"

struct FeederCounters {
    uint64_t frames = 0;      // frames handed to channels
    uint64_t lateTicks = 0;   // ticks that started more than one interval late
    uint64_t skippedTicks = 0;
};

class CFeederPool {
public:
    // One feeder thread's clock: `while (ticks.Next()) { feed; ticks.Done(frames); }`.
    class Ticks {
    public:
        Ticks(const std::atomic<bool>& running, int frameRate, int index, int count);
        // Sleeps until the next tick; false once the pool stops.
        bool Next();
        // The tick fed `frames`: counts them and schedules the next tick.
        void Done(uint64_t frames);

    private:
        friend class CFeederPool;
        const std::atomic<bool>& m_running;
        CFeedPacer m_pacer;
        std::atomic<uint64_t> m_frames{0};
    };
    // Runs on feeder thread `feeder` of `feeders`, from the start to the stop.
    using Feeder = std::function<void(int feeder, int feeders, Ticks& ticks)>;

    CFeederPool() = default;
    ~CFeederPool() { Stop(); }
    CFeederPool(const CFeederPool&) = delete;
    CFeederPool& operator=(const CFeederPool&) = delete;

    // Starts max(1, feeders) threads running `feed`; nothing when already running.
    void Start(int feeders, int frameRate, const Feeder& feed);
    // Stops and joins the threads; the counters stay readable.
    void Stop();
    FeederCounters Counters() const;

private:
    std::atomic<bool> m_running{false};
    std::vector<std::unique_ptr<Ticks>> m_ticks;
    std::vector<std::thread> m_threads;
};
