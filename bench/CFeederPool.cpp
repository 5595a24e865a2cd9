/*
 * Starts one thread per feeder, each with its own clock and counters, and sums the counters on
 * request.
 */
#include "bench/CFeederPool.h"

#include <algorithm>

CFeederPool::Ticks::Ticks(const std::atomic<bool>& running, int frameRate, int index, int count)
    : m_running(running), m_pacer(frameRate, index, count)
{
}

// The flag is read before the sleep, so a thread already waiting still runs one more tick after
// the stop.
bool CFeederPool::Ticks::Next()
{
    if (!m_running.load(std::memory_order_relaxed))
        return false;
    m_pacer.WaitTick();
    return true;
}

void CFeederPool::Ticks::Done(uint64_t frames)
{
    m_frames.fetch_add(frames, std::memory_order_relaxed);
    m_pacer.EndTick();
}

void CFeederPool::Start(int feeders, int frameRate, const Feeder& feed)
{
    if (m_running.exchange(true))
        return;
    const int count = std::max(1, feeders);
    // The previous run's clocks are dropped only here, after Stop has joined the threads that
    // pointed to them.
    m_ticks.clear();
    for (int f = 0; f < count; ++f)
        m_ticks.push_back(std::make_unique<Ticks>(m_running, frameRate, f, count));
    for (int f = 0; f < count; ++f)
        m_threads.emplace_back([feed, f, count, ticks = m_ticks[size_t(f)].get()] { feed(f, count, *ticks); });
}

void CFeederPool::Stop()
{
    m_running = false;
    for (auto& t : m_threads)
        t.join();
    m_threads.clear();
}

FeederCounters CFeederPool::Counters() const
{
    FeederCounters total;
    for (const auto& t : m_ticks) {
        total.frames += t->m_frames.load();
        total.lateTicks += t->m_pacer.lateTicks.load();
        total.skippedTicks += t->m_pacer.skippedTicks.load();
    }
    return total;
}
