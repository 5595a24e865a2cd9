/*
 * Measures how late a periodic timer fires on its thread; Start sets the reference points that
 * each beat compares with and then moves on.
 */
#include "app/bench/CHeartbeat.h"

#include <algorithm>

CHeartbeat::CHeartbeat(std::function<double()> excludedSeconds) : m_excluded(std::move(excludedSeconds))
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(kPeriodMs);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { Beat(); });
}

void CHeartbeat::Start()
{
    m_last = std::chrono::steady_clock::now();
    m_excludedAtLast = m_excluded ? m_excluded() : 0;
    m_timer.start();
}

void CHeartbeat::Beat()
{
    const auto now = std::chrono::steady_clock::now();
    const int64_t late = std::chrono::duration_cast<std::chrono::microseconds>(now - m_last).count() - kPeriodMs * 1000;
    m_lateness.Add(uint64_t(std::max<int64_t>(0, late)));
    if (m_excluded) {
        const double excluded = m_excluded();
        // Both terms are microseconds: a 12 ms gap is 7000 late, and 4 ms excluded within it
        // leaves 3000. Early beats count as 0.
        m_outside.Add(uint64_t(std::max<int64_t>(0, late - int64_t((excluded - m_excludedAtLast) * 1e6))));
        m_excludedAtLast = excluded;
    }
    m_last = now;
}
