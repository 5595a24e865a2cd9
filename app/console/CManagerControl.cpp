#include "app/console/CManagerControl.h"

#include "app/manager/CSimulatorManager.h"

bool CManagerControl::IsStarting() const
{
    return m_manager && m_manager->IsStarting();
}

int CManagerControl::StartSimulators(const std::map<int32_t, SimulatorInfo>& simulators)
{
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
    for (const auto& [key, status] : m_manager->ChannelStatuses()) {
        if (key.first == id && status.state == 0)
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
    for (const auto& [key, status] : m_manager->ChannelStatuses()) {
        if (key.first == id)
            texts[key.second] = status.message;
    }
    return texts;
}
