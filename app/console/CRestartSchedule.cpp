/*
 * Keeps a period and a due time per id for a driver that has only one timer. Arm and Kill change
 * the map and call the callback, MsUntilNext says how long to wait, and TakeDue hands out what has
 * come due. Nothing is locked, so all calls belong on one thread.
 */
#include "app/console/CRestartSchedule.h"

#include <algorithm>
#include <limits>

namespace {
int64_t SecondsToMs(int64_t seconds)
{
    // Clamping before the multiplication keeps it from overflowing; zero and negative seconds
    // become 1 s.
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max() / 1000;
    return std::clamp<int64_t>(seconds, 1, kMax) * 1000;
}
}  // namespace

CRestartSchedule::CRestartSchedule(Clock nowMs) : m_now(std::move(nowMs)) {}

void CRestartSchedule::Arm(int id, int64_t seconds)
{
    Timer& t = m_timers[id];
    t.periodMs = SecondsToMs(seconds);
    t.dueMs = m_now() + t.periodMs;
    if (m_changed)
        m_changed();
}

void CRestartSchedule::Kill(int id)
{
    // Killing an id that is not armed changes nothing and skips the callback.
    if (m_timers.erase(id) != 0 && m_changed)
        m_changed();
}

bool CRestartSchedule::IsArmed(int id) const
{
    return m_timers.count(id) != 0;
}

std::optional<int64_t> CRestartSchedule::PeriodMs(int id) const
{
    auto it = m_timers.find(id);
    if (it == m_timers.end())
        return std::nullopt;
    return it->second.periodMs;
}

std::vector<int> CRestartSchedule::TakeDue()
{
    const int64_t now = m_now();
    // The ids are collected first, so the caller may arm or kill timers while it walks the result.
    std::vector<int> due;
    for (auto& [id, t] : m_timers) {
        if (t.dueMs <= now) {
            due.push_back(id);
            // A 1000 ms timer due at 5000 but taken at 9500 comes once and is next due at 10500.
            t.dueMs = now + t.periodMs;  // no catch-up after a stall
        }
    }
    return due;
}

std::optional<int64_t> CRestartSchedule::MsUntilNext() const
{
    if (m_timers.empty())
        return std::nullopt;
    int64_t next = std::numeric_limits<int64_t>::max();
    for (const auto& [id, t] : m_timers)
        next = std::min(next, t.dueMs);
    return std::max<int64_t>(0, next - m_now());
}
