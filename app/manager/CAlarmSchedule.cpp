#include "app/manager/CAlarmSchedule.h"

#include <algorithm>

void CAlarmSchedule::AddTask(int simulatorID, int channelID, int span, int alarmType)
{
    std::lock_guard<std::mutex> lock(m_lock);
    auto [it, added] = m_tasks.try_emplace(AlarmKey{simulatorID, channelID, alarmType},
                                           AlarmTask{simulatorID, channelID, span, 0, alarmType});
    if (!added)
        it->second.span = span;
}

void CAlarmSchedule::RemoveTask(int simulatorID, int channelID, int alarmType)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_tasks.erase(AlarmKey{simulatorID, channelID, alarmType});
}

void CAlarmSchedule::RemoveChannelTasks(int simulatorID, int channelID)
{
    std::lock_guard<std::mutex> lock(m_lock);
    auto first = m_tasks.lower_bound(AlarmKey{simulatorID, channelID, INT32_MIN});
    auto last = m_tasks.upper_bound(AlarmKey{simulatorID, channelID, INT32_MAX});
    m_tasks.erase(first, last);
}

void CAlarmSchedule::Replace(const std::vector<AlarmTask>& tasks)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_tasks.clear();
    // The store hands them over in key order: each goes in at the end.
    for (const AlarmTask& t : tasks) {
        AlarmKey key{t.simulatorID, t.channelID, t.alarmType};
        AlarmTask fresh{t.simulatorID, t.channelID, t.span, 0, t.alarmType};
        if (m_tasks.empty() || m_tasks.rbegin()->first < key)
            m_tasks.emplace_hint(m_tasks.end(), key, fresh);
        else
            m_tasks[key] = fresh;
    }
}

void CAlarmSchedule::Clear()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_tasks.clear();
}

void CAlarmSchedule::Tick(const RunningLookup& isRunning, const RaiseGroup& raise)
{
    std::lock_guard<std::mutex> lock(m_lock);
    const uint32_t now = ++m_seconds;
    m_due.clear();
    bool looked = false;
    int lookedFor = 0;
    bool running = false;
    for (auto it = m_tasks.begin(); it != m_tasks.end();) {
        AlarmTask& task = it->second;
        // One simulator's tasks are consecutive: after a failed lookup the rest of them
        // are passed over in one step.
        if (looked && lookedFor == task.simulatorID && !running) {
            it = task.simulatorID == INT32_MAX ? m_tasks.end()
                                               : m_tasks.lower_bound(AlarmKey{task.simulatorID + 1, INT32_MIN, INT32_MIN});
            continue;
        }
        ++it;
        if (task.lastFired != 0 && task.lastFired + uint32_t(task.span) > now)
            continue;
        if (!looked || lookedFor != task.simulatorID) {
            looked = true;
            lookedFor = task.simulatorID;
            running = isRunning(task.simulatorID);
        }
        if (!running)
            continue;
        task.lastFired = now;
        m_due.push_back(Due{task.simulatorID, task.alarmType, task.channelID});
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
    std::vector<AlarmTask> out;
    out.reserve(m_tasks.size());
    for (const auto& [key, task] : m_tasks)
        out.push_back(task);
    return out;
}

uint32_t CAlarmSchedule::Seconds() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_seconds;
}
