#pragma once
// Due times of the page's restart timers, one per simulator id, on an injectable clock.
// It replaces one window timer per device: the console drives it with a single timer set
// to the next due time, so periods beyond what a toolkit timer holds (2^31 - 1 ms) come
// on time too.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

class CRestartSchedule {
public:
    using Clock = std::function<int64_t()>;  // milliseconds, monotonic

    explicit CRestartSchedule(Clock nowMs);

    // Sets (or resets) the timer of id to fire every seconds from now.
    void Arm(int id, int64_t seconds);
    void Kill(int id);
    bool IsArmed(int id) const;
    std::optional<int64_t> PeriodMs(int id) const;

    // Every armed id whose time has come, in ascending id order. Each comes again one
    // period from now, like a periodic timer, unless it is re-armed or killed.
    std::vector<int> TakeDue();

    // Milliseconds until the next due time (0 when one is due), or none when nothing is
    // armed.
    std::optional<int64_t> MsUntilNext() const;

    int64_t NowMs() const { return m_now(); }
    // Called after every Arm and Kill, so the one timer that drives the schedule can be
    // set to the new next due time.
    void SetChanged(std::function<void()> changed) { m_changed = std::move(changed); }

private:
    struct Timer {
        int64_t periodMs = 0;
        int64_t dueMs = 0;
    };
    Clock m_now;
    std::function<void()> m_changed;
    std::map<int, Timer> m_timers;
};
