/*
 * Runs the device list by turning clicks, timer ticks and state reports into calls to the manager,
 * the store and the view. Refresh copies the stored records into m_cache, and the other actions
 * work from that copy, so a stored change takes effect here only after a Refresh. Start collects
 * ids in m_restartSet and arms their timers in m_schedule; Stop and Delete take them out again.
 * The operator's start, stop, add, delete and double-click are refused while the manager is
 * starting, but timer ticks are not.
 */
#include "app/console/CSimulatorListLogic.h"

#include "app/config/CConfigStore.h"
#include "app/console/ConsoleTexts.h"
#include "app/console/DeviceStateText.h"
#include "app/manager/INotifier.h"

CSimulatorListLogic::CSimulatorListLogic(ISimulatorControl& manager, CConfigStore& store, INotifier& notifier,
                                         IDeviceListView& view, CRestartSchedule& schedule, CRestartRandom& random)
    : m_manager(manager), m_store(store), m_notifier(notifier), m_view(view), m_schedule(schedule), m_random(random)
{
}

void CSimulatorListLogic::Refresh()
{
    std::map<int32_t, CSimulatorDeviceObj> records;
    m_store.GetAllSimulators(records);
    m_cache.clear();
    std::vector<DeviceRow> rows;
    rows.reserve(records.size());
    for (auto& [id, record] : records) {
        // The row is filled from the cached copy, so the list shows the same data a later start
        // will use.
        const SimulatorInfo& info = m_cache.emplace(id, static_cast<const SimulatorInfo&>(record)).first->second;
        DeviceRow row;
        row.id = id;
        row.name = info.Name;
        row.address = info.DeviceIP;
        row.port = info.DevicePort;
        row.channels = int(info.channels.size());
        row.state = std::u16string(m_manager.IsSimulatorRunning(id) ? kTextStateStarted : kTextStateStopped);
        rows.push_back(std::move(row));
    }
    m_view.ShowRows(std::move(rows));
}

// True means the operator has already been told, and the caller must return without doing
// anything.
bool CSimulatorListLogic::RefuseWhileStarting()
{
    if (!m_manager.IsStarting())
        return false;
    m_notifier.ShowMessage(std::u16string(kTextStartingPleaseWait));
    return true;
}

void CSimulatorListLogic::Start()
{
    if (RefuseWhileStarting())
        return;
    const std::vector<int> ticked = m_view.TickedIds();
    std::map<int32_t, SimulatorInfo> toStart;
    for (int id : ticked) {
        auto it = m_cache.find(id);
        if (it == m_cache.end())
            continue;
        // A device that already runs joins the set too, so ticking it and pressing start is enough
        // to arm its restart timer.
        m_restartSet.insert(id);
        if (!m_manager.IsSimulatorRunning(id)) {
            toStart.emplace(id, it->second);
            m_view.SetState(id, std::u16string(kTextStateStarting));
        }
    }
    // Every Start re-arms the whole set, whether or not anything starts now.
    for (int32_t id : m_restartSet) {
        // Killing first also removes the timer of a device that has left the cache or had its
        // restart switched off since.
        m_schedule.Kill(id);
        auto it = m_cache.find(id);
        if (it != m_cache.end() && it->second.EnableRestart)
            Rearm(id, it->second);
    }
    // Checked only now, so the timers above are re-armed even when nothing was ticked.
    if (ticked.empty())
        m_notifier.ShowMessage(std::u16string(kTextSelectDevicesToStart));
    else if (toStart.empty())
        m_notifier.ShowMessage(std::u16string(kTextAlreadyStarted));
    else if (m_manager.StartSimulators(toStart) == -1)
        m_notifier.ShowMessage(std::u16string(kTextStartRefused));
}

void CSimulatorListLogic::Stop()
{
    if (RefuseWhileStarting())
        return;
    std::map<int32_t, SimulatorInfo> toStop;
    for (int id : m_view.TickedIds()) {
        auto it = m_cache.find(id);
        if (it != m_cache.end())
            toStop.emplace(id, it->second);
        // Done for ids missing from the cache too, so that no timer or set entry outlives a stop.
        m_schedule.Kill(id);
        m_restartSet.erase(id);
    }
    m_manager.StopSimulators(toStop);
}

bool CSimulatorListLogic::MayAddDevice()
{
    return !RefuseWhileStarting();
}

void CSimulatorListLogic::Delete()
{
    if (RefuseWhileStarting())
        return;
    // The order matters: Only reads the device from m_cache, so the cache must stay until the loop
    // is over, and Refresh comes last.
    for (int id : m_view.TickedIds()) {
        m_manager.StopSimulators(Only(id));
        m_schedule.Kill(id);
        m_restartSet.erase(id);
        m_store.RemoveSimulator(id);  // reaches the file at the next save
        m_manager.ReloadAlarmTasks();
    }
    Refresh();
}

CSimulatorListLogic::DoubleClick CSimulatorListLogic::OnDoubleClick(int id)
{
    if (RefuseWhileStarting())
        return DoubleClick::Nothing;
    if (m_cache.count(id) == 0)
        return DoubleClick::Nothing;
    // A running device opens its status; only a stopped one opens for editing.
    return m_manager.IsSimulatorRunning(id) ? DoubleClick::Status : DoubleClick::Edit;
}

void CSimulatorListLogic::SelectAll(bool ticked)
{
    m_view.SetAllTicked(ticked);
}

void CSimulatorListLogic::OnStates(const std::vector<StateReport>& reports)
{
    // The question about failed channels is passed as a callable, so the manager is asked only if
    // DeviceStateText needs the answer.
    m_view.ApplyStates(reports, [this](int id, int state) {
        return DeviceStateText(state, [this, id] { return m_manager.AnyChannelFailed(id); });
    });
}

void CSimulatorListLogic::OnRestartTimer()
{
    for (int id : m_schedule.TakeDue())
        RestartTick(id);
}

// Each tick flips the device: a running one is stopped, and the following tick starts it again.
// The time between is drawn anew for each tick; with limits 1 and 30, a fresh generator gives 13 s
// and then 24 s.
void CSimulatorListLogic::RestartTick(int32_t id)
{
    // The tick reads only this device's record, and ignores the starting flag.
    auto it = m_cache.find(id);
    if (it == m_cache.end() || !it->second.EnableRestart)
        return;  // a switched-off timer keeps ticking idly
    const std::map<int32_t, SimulatorInfo> one = Only(id);
    if (m_manager.IsSimulatorRunning(id)) {
        m_manager.StopSimulators(one);
    } else if (m_manager.StartSimulators(one) != -1) {
        // A refused start leaves the row as it is rather than showing a start that is
        // not coming.
        m_view.SetState(id, std::u16string(kTextStateStarting));
    }
    // Replaces the due time TakeDue has just set with a newly drawn one. It also runs after a
    // refused start, so the next tick tries again.
    Rearm(id, it->second);
}

void CSimulatorListLogic::Rearm(int32_t id, const SimulatorInfo& record)
{
    m_schedule.Arm(id, DrawRestartInterval(record.RestartIntervalMin, record.RestartIntervalMax, m_random));
}

// Gives an empty map for an id that is not in the cache, so callers pass on nothing rather than a
// default record.
std::map<int32_t, SimulatorInfo> CSimulatorListLogic::Only(int32_t id) const
{
    std::map<int32_t, SimulatorInfo> one;
    auto it = m_cache.find(id);
    if (it != m_cache.end())
        one.emplace(id, it->second);
    return one;
}
