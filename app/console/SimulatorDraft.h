#pragma once
// The device that the configuration dialog assembles at Save, and the two ways it reaches
// the store.
#include "app/config/AVSourceInfo.h"
#include "app/config/SimulatorInfo.h"

#include <functional>
#include <map>

class CConfigStore;

struct SimulatorDraft : SimulatorInfo {
    // Rewrites the stored device of this id (the store saves), then has the manager
    // reload its alarm tasks (reload may be empty: no manager).
    void Update(CConfigStore& store, const std::function<void()>& reloadAlarmTasks) const;
};

// Stores the draft as a new device (not saved until the store's next save) and writes
// the new id into it.
void AddSimulator(CConfigStore& store, SimulatorDraft& draft);

// Every source of the store into sources, by id (an entry of the same id is replaced).
void LoadAVSourceMap(CConfigStore& store, std::map<int32_t, AVSourceInfo>& sources);
