#pragma once
// What the simulated-device page decides: start, stop, delete, the double click, the
// state reports and the restart cycle. The widgets run the dialogs it asks for.
#include "app/config/SimulatorInfo.h"
#include "app/console/CRestartRandom.h"
#include "app/console/CRestartSchedule.h"
#include "app/console/IDeviceListView.h"
#include "app/console/ISimulatorControl.h"

#include <map>
#include <set>

class CConfigStore;
class INotifier;

class CSimulatorListLogic {
public:
    enum class DoubleClick { Nothing, Status, Edit };

    CSimulatorListLogic(ISimulatorControl& manager, CConfigStore& store, INotifier& notifier,
                        IDeviceListView& view, CRestartSchedule& schedule, CRestartRandom& random);

    void Refresh();
    void Start();
    void Stop();
    // False (with the message) while a start runs; the caller then opens nothing.
    bool MayAddDevice();
    void Delete();
    DoubleClick OnDoubleClick(int id);
    void SelectAll(bool ticked);
    void OnStates(const std::vector<StateReport>& reports);
    // The restart timer: every id whose time has come.
    void OnRestartTimer();

    const std::map<int32_t, SimulatorInfo>& Cache() const { return m_cache; }
    const std::set<int32_t>& RestartSet() const { return m_restartSet; }

private:
    bool RefuseWhileStarting();
    void RestartTick(int32_t id);
    void Rearm(int32_t id, const SimulatorInfo& record);
    std::map<int32_t, SimulatorInfo> Only(int32_t id) const;

    ISimulatorControl& m_manager;
    CConfigStore& m_store;
    INotifier& m_notifier;
    IDeviceListView& m_view;
    CRestartSchedule& m_schedule;
    CRestartRandom& m_random;
    std::map<int32_t, SimulatorInfo> m_cache;  // the store's devices as of the last refresh
    std::set<int32_t> m_restartSet;
};
