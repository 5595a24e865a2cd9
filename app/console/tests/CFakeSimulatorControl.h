/*
 * Offers two test doubles with public fields: a test sets the flags and sets that script the
 * manager's answers, runs the page logic, then reads the recorded calls and rows. Neither locks
 * anything, so both belong on one thread.
 */
#pragma once
// The device page's view of the manager, scripted: what runs, what starts, what fails.
#include "app/console/IDeviceListView.h"
#include "app/console/ISimulatorControl.h"

#include <algorithm>
#include <set>
#include <vector>

class CFakeSimulatorControl : public ISimulatorControl {
public:
    bool starting = false;
    // Makes StartSimulators return -1 while IsStarting can still say false, which separates a
    // failed start from a busy manager.
    bool refuseStarts = false;
    std::set<int32_t> running;
    std::set<int32_t> failedChannels;  // devices with a channel status 0
    // One inner list for each accepted start or each stop call, with ids ascending because they
    // come from a map.
    std::vector<std::vector<int32_t>> starts, stops;
    int reloads = 0;

    bool IsStarting() const override { return starting; }
    int StartSimulators(const std::map<int32_t, SimulatorInfo>& s) override;
    void StopSimulators(const std::map<int32_t, SimulatorInfo>& s) override;
    bool IsSimulatorRunning(int32_t id) override { return running.count(id) != 0; }
    bool AnyChannelFailed(int32_t id) override { return failedChannels.count(id) != 0; }
    void ReloadAlarmTasks() override { ++reloads; }
    std::map<int32_t, std::map<int32_t, std::u16string>> statuses;
    // Indexing adds an empty entry for an unknown id, so the caller gets an empty map.
    std::map<int32_t, std::u16string> ChannelStatusTexts(int32_t id) override { return statuses[id]; }
};

// Records what the page shows.
class CRecordingDeviceView : public IDeviceListView {
public:
    std::vector<DeviceRow> rows;
    // Counts ShowRows calls only; state and tick changes do not raise it.
    int refreshes = 0;

    void ShowRows(std::vector<DeviceRow> r) override;
    std::vector<int> TickedIds() const override;
    void SetAllTicked(bool ticked) override;
    void SetState(int id, const std::u16string& text) override;
    void ApplyStates(const std::vector<StateReport>& reports, const StateText& text) override;
    void Tick(std::initializer_list<int> ids);
    std::u16string State(int id) const;
};
