#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <tuple>
#include <vector>

struct AlarmTask {
    int simulatorID = 0;
    int channelID = 0;
    int span = 0;          // seconds (ticks)
    uint32_t lastFired = 0; // the seconds counter at the last raise; 0: never raised
    int alarmType = 0;
};

// The automatic alarms: which (simulator, channel, type) tasks exist and which are due at
// each one-second tick. A due task is one never raised, or one whose span has passed
// since its last raise; each raise toggles the type on the device, so a span of s gives s
// seconds on and s off, and a span of 0 raises at every tick. Knows no device and no
// timer: the tick asks whether a simulator runs and reports what to raise.
class CAlarmSchedule {
public:
    // Orders tasks by simulator, then channel, then alarm type, so one simulator's tasks
    // are consecutive. (The store's AlarmKey is the alarm record's (simulator, channel).)
    struct AlarmKey {
        int simulatorID = 0;
        int channelID = 0;
        int alarmType = 0;
        bool operator<(const AlarmKey& o) const
        {
            return std::tie(simulatorID, channelID, alarmType) < std::tie(o.simulatorID, o.channelID, o.alarmType);
        }
    };

    using RunningLookup = std::function<bool(int simulatorID)>;
    // One call per (simulator, alarm type) with due tasks, in ascending simulator and
    // type; channels ascending, without duplicates.
    using RaiseGroup = std::function<void(int simulatorID, int alarmType, const std::vector<int>& channels)>;

    // A new task is due at its first tick; an existing one only takes the new span and
    // keeps its phase.
    void AddTask(int simulatorID, int channelID, int span, int alarmType);
    // As AddTask for each, in order, in one step (their phases are ignored).
    void AddTasks(const std::vector<AlarmTask>& tasks);
    void RemoveTask(int simulatorID, int channelID, int alarmType);
    void RemoveChannelTasks(int simulatorID, int channelID);
    // Every task replaced; all of them never raised.
    void Replace(const std::vector<AlarmTask>& tasks);
    void Clear();

    // Counts one second, then reports the due tasks of running simulators; a task of a
    // simulator that does not run stays due. Holds the schedule's lock throughout, also
    // while `raise` runs.
    void Tick(const RunningLookup& isRunning, const RaiseGroup& raise);

    std::vector<AlarmTask> Tasks() const;
    uint32_t Seconds() const;

private:
    struct Due {
        int simulatorID;
        int alarmType;
        int channelID;
    };

    std::vector<AlarmTask>::iterator Find(const AlarmKey& key); // the first not below it

    mutable std::mutex m_lock; // the alarm lock (docs/architecture.md, Locks)
    // In key order, contiguous: a tick walks all of them.
    std::vector<AlarmTask> m_tasks;
    uint32_t m_seconds = 0; // the alarm seconds counter
    std::vector<Due> m_due; // reused by every tick
    std::vector<int> m_channels;
};
