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
    for (const AlarmTask& t : tasks)
        m_tasks[AlarmKey{t.simulatorID, t.channelID, t.alarmType}] = AlarmTask{t.simulatorID, t.channelID, t.span, 0, t.alarmType};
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
    for (auto& [key, task] : m_tasks) {
        // One simulator's tasks are consecutive: a failed lookup passes over the rest.
        if (looked && lookedFor == task.simulatorID && !running)
            continue;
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
    std::stable_sort(m_due.begin(), m_due.end(), [](const Due& a, const Due& b) {
        return std::tie(a.simulatorID, a.alarmType) < std::tie(b.simulatorID, b.alarmType);
    });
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
