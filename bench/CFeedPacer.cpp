/*
 * Keeps a feeder thread on a fixed schedule and drops ticks it has missed.
 */
#include "bench/CFeedPacer.h"

#include <algorithm>
#include <thread>

CFeedPacer::CFeedPacer(int frameRate, int index, int count)
    : m_interval(std::chrono::microseconds(1'000'000 / std::max(1, frameRate))),
      m_next(Clock::now() + m_interval * index / std::max(1, count))
{
}

void CFeedPacer::WaitTick()
{
    std::this_thread::sleep_until(m_next);
    if (Clock::now() - m_next > m_interval)
        lateTicks.fetch_add(1, std::memory_order_relaxed);
}

void CFeedPacer::EndTick()
{
    m_next += m_interval;
    const auto behind = Clock::now() - m_next;
    // At 25 frames/s, 100 ms behind is over two 40 ms intervals: 100 / 40 = 2 ticks are skipped.
    if (behind > m_interval * 2) {
        const auto missed = behind / m_interval;
        skippedTicks.fetch_add(uint64_t(missed), std::memory_order_relaxed);
        m_next += m_interval * missed;
    }
}
