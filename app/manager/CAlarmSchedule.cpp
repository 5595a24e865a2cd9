/*
 * Keeps the alarm tasks in one vector, sorted by key and free of duplicates, which allows binary
 * search and lets a tick find one simulator's tasks side by side. Bulk changes put the new tasks
 * in, sort them and drop repeated keys before the lock is released. A tick collects the due tasks
 * in a buffer, regroups them by alarm type and hands each group to the callback. One non-recursive
 * mutex guards everything, so a callback that called back into the schedule would deadlock.
 */
#include "app/manager/CAlarmSchedule.h"

#include <algorithm>

namespace {

CAlarmSchedule::AlarmKey KeyOf(const AlarmTask& t)
{
    return CAlarmSchedule::AlarmKey{t.simulatorID, t.channelID, t.alarmType};
}

bool KeyLess(const AlarmTask& a, const AlarmTask& b)
{
    return KeyOf(a) < KeyOf(b);
}

// In a sorted range: the last task of each key moved to the front; returns the new end.
std::vector<AlarmTask>::iterator KeepLastOfEachKey(std::vector<AlarmTask>::iterator first,
                                                   std::vector<AlarmTask>::iterator last)
{
    // kept is the end of the finished part. Spans 5 and 9 for key A followed by 3 for key B end as
    // A:9, B:3; the caller erases what lies behind.
    auto kept = first;
    for (auto it = first; it != last; ++it) {
        if (kept != first && !KeyLess(*(kept - 1), *it))
            *(kept - 1) = *it;
        else
            *kept++ = *it;
    }
    return kept;
}

} // namespace

std::vector<AlarmTask>::iterator CAlarmSchedule::Find(const AlarmKey& key)
{
    return std::lower_bound(m_tasks.begin(), m_tasks.end(), key,
                            [](const AlarmTask& t, const AlarmKey& k) { return KeyOf(t) < k; });
}

void CAlarmSchedule::AddTask(int simulatorID, int channelID, int span, int alarmType)
{
    // The 0 marks the task as not yet raised.
    AddTasks({AlarmTask{simulatorID, channelID, span, 0, alarmType}});
}

void CAlarmSchedule::AddTasks(const std::vector<AlarmTask>& tasks)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Tasks below this index are sorted; those appended behind it are not until the end, so the
    // search inside the loop must stop here.
    const size_t old = m_tasks.size();
    for (const AlarmTask& t : tasks) {
        AlarmKey key = KeyOf(t);
        auto it = std::lower_bound(m_tasks.begin(), m_tasks.begin() + long(old), key,
                                   [](const AlarmTask& a, const AlarmKey& k) { return KeyOf(a) < k; });
        // lower_bound gives the first key not below the wanted one; if the wanted key is not below
        // it either, the two are equal. Changing the span alone leaves lastFired, and so the
        // phase, as it was.
        if (it != m_tasks.begin() + long(old) && !(key < KeyOf(*it)))
            it->span = t.span;
        else
            m_tasks.push_back(AlarmTask{t.simulatorID, t.channelID, t.span, 0, t.alarmType});
    }
    // The new ones: sorted, one per key with the last span given, merged into the rest.
    auto tail = m_tasks.begin() + long(old);
    // The sort must be stable: equal keys stay in the order given, so that the last one kept is
    // the last one passed in.
    std::stable_sort(tail, m_tasks.end(), KeyLess);
    m_tasks.erase(KeepLastOfEachKey(tail, m_tasks.end()), m_tasks.end());
    std::inplace_merge(m_tasks.begin(), m_tasks.begin() + long(old), m_tasks.end(), KeyLess);
}

void CAlarmSchedule::RemoveTask(int simulatorID, int channelID, int alarmType)
{
    std::lock_guard<std::mutex> lock(m_lock);
    AlarmKey key{simulatorID, channelID, alarmType};
    auto it = Find(key);
    if (it != m_tasks.end() && !(key < KeyOf(*it)))
        m_tasks.erase(it);
}

void CAlarmSchedule::RemoveChannelTasks(int simulatorID, int channelID)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // The smallest possible type finds the channel's first task, whatever its type; the range ends
    // at the first task of another channel or simulator. With no match it is empty and nothing is
    // erased.
    auto first = Find(AlarmKey{simulatorID, channelID, INT32_MIN});
    auto last = std::find_if(first, m_tasks.end(), [&](const AlarmTask& t) {
        return t.simulatorID != simulatorID || t.channelID != channelID;
    });
    m_tasks.erase(first, last);
}

void CAlarmSchedule::Replace(const std::vector<AlarmTask>& tasks)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_tasks.clear();
    m_tasks.reserve(tasks.size());
    for (const AlarmTask& t : tasks)
        m_tasks.push_back(AlarmTask{t.simulatorID, t.channelID, t.span, 0, t.alarmType});
    // The store hands them over in key order; a repeated key keeps its last task.
    if (!std::is_sorted(m_tasks.begin(), m_tasks.end(), KeyLess))
        std::stable_sort(m_tasks.begin(), m_tasks.end(), KeyLess);
    m_tasks.erase(KeepLastOfEachKey(m_tasks.begin(), m_tasks.end()), m_tasks.end());
}

void CAlarmSchedule::Clear()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_tasks.clear();
}

void CAlarmSchedule::Tick(const RunningLookup& isRunning, const RaiseGroup& raise)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Counting up before use makes the first tick 1, which leaves 0 free to mean "not yet raised".
    const uint32_t now = ++m_seconds;
    m_due.clear();
    for (size_t i = 0; i < m_tasks.size();) {
        // One simulator's tasks are consecutive: one lookup serves them all.
        const int simulatorID = m_tasks[i].simulatorID;
        size_t end = i;
        while (end < m_tasks.size() && m_tasks[end].simulatorID == simulatorID)
            ++end;
        bool looked = false;
        bool running = false;
        for (; i < end; ++i) {
            AlarmTask& task = m_tasks[i];
            // With span 2 and a raise at second 1, second 2 is skipped (1 + 2 > 2) and second 3
            // raises again.
            if (task.lastFired != 0 && task.lastFired + uint32_t(task.span) > now)
                continue;
            // Asked at the first due task, so a simulator with nothing due costs no lookup.
            if (!looked) {
                looked = true;
                running = isRunning(simulatorID);
            }
            // Nothing of this simulator has been marked as raised, so its due tasks are still due
            // when it starts to run.
            if (!running) {
                i = end;
                break;
            }
            task.lastFired = now;
            m_due.push_back(Due{task.simulatorID, task.alarmType, task.channelID});
        }
    }
    // Key order gives (simulator, channel, type); groups want (simulator, type, channel).
    // One simulator's run is short, so each is sorted on its own.
    for (size_t run = 0; run < m_due.size();) {
        size_t end = run;
        while (end < m_due.size() && m_due[end].simulatorID == m_due[run].simulatorID)
            ++end;
        std::sort(m_due.begin() + long(run), m_due.begin() + long(end), [](const Due& a, const Due& b) {
            return std::tie(a.alarmType, a.channelID) < std::tie(b.alarmType, b.channelID);
        });
        run = end;
    }
    // Each pass takes the longest stretch with the same simulator and type, so channels 0 and 2
    // due for one type become a single call with both.
    for (size_t i = 0; i < m_due.size();) {
        size_t end = i;
        m_channels.clear();
        while (end < m_due.size() && m_due[end].simulatorID == m_due[i].simulatorID &&
               m_due[end].alarmType == m_due[i].alarmType)
            m_channels.push_back(m_due[end++].channelID);
        raise(m_due[i].simulatorID, m_due[i].alarmType, m_channels);
        i = end;
    }
}

std::vector<AlarmTask> CAlarmSchedule::Tasks() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Returns a copy, so the caller can read it after the lock is released.
    return m_tasks;
}

uint32_t CAlarmSchedule::Seconds() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_seconds;
}
