/*
 * Passes the device page's calls on to the simulator manager and answers in its place while none
 * is set. Then nothing is starting, running or failed, a start returns -1, and the other calls do
 * nothing or give an empty map.
 */
#include "app/console/CManagerControl.h"

#include "app/manager/CSimulatorManager.h"

bool CManagerControl::IsStarting() const
{
    return m_manager && m_manager->IsStarting();
}

int CManagerControl::StartSimulators(const std::map<int32_t, SimulatorInfo>& simulators)
{
    // The device list takes -1 as a refused start, so a start without a manager is reported to the
    // operator.
    return m_manager ? m_manager->StartSimulators(simulators) : -1;
}

void CManagerControl::StopSimulators(const std::map<int32_t, SimulatorInfo>& simulators)
{
    if (m_manager)
        m_manager->StopSimulators(simulators);
}

bool CManagerControl::IsSimulatorRunning(int32_t id)
{
    return m_manager && m_manager->IsSimulatorRunning(id);
}

bool CManagerControl::AnyChannelFailed(int32_t id)
{
    if (!m_manager)
        return false;
    // Runs for every state report of 3: one device's statuses, not a copy of all.
    for (const auto& [channel, status] : m_manager->ChannelStatusesOf(id)) {
        // One channel in state 0 is enough, and a device without statuses does not count as
        // failed.
        if (status.state == 0)
            return true;
    }
    return false;
}

void CManagerControl::ReloadAlarmTasks()
{
    if (m_manager)
        m_manager->ReloadAlarmTasks();
}

std::map<int32_t, std::u16string> CManagerControl::ChannelStatusTexts(int32_t id)
{
    std::map<int32_t, std::u16string> texts;
    if (!m_manager)
        return texts;
    for (const auto& [channel, status] : m_manager->ChannelStatusesOf(id))
        texts[channel] = status.message;
    return texts;
}
