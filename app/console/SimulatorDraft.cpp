/*
 * Moves devices and sources between the dialogs' plain structs and the store's own object types,
 * converting at each call.
 */
#include "app/console/SimulatorDraft.h"

#include "app/config/CConfigStore.h"

void SimulatorDraft::Update(CConfigStore& store, const std::function<void()>& reloadAlarmTasks) const
{
    // The store comes first, so a reload that reads it finds the new values.
    store.UpdateSimulator(CSimulatorDeviceObj(*this));
    if (reloadAlarmTasks)
        reloadAlarmTasks();
}

void AddSimulator(CConfigStore& store, SimulatorDraft& draft)
{
    draft.id = store.AddSimulator(CSimulatorDeviceObj(draft));
}

void LoadAVSourceMap(CConfigStore& store, std::map<int32_t, AVSourceInfo>& sources)
{
    std::map<int32_t, CDeviceSourceObj> records;
    store.GetAllSources(records);
    // Copies only the AVSourceInfo part of each record; the target map is not cleared, so entries
    // with other ids stay.
    for (const auto& [id, record] : records)
        sources[id] = static_cast<const AVSourceInfo&>(record);
}
