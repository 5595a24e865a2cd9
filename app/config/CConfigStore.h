#pragma once
// The one owner of the persisted configuration. Every operation holds the store's mutex
// for its whole duration (its save included) and hands out copies only.
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>

#include "app/config/AutoAlarmEntry.h"
#include "app/config/CPasswordProtector.h"
#include "app/config/CSimulatorConfigData.h"
#include "app/config/CUsedIds.h"
#include "app/config/LocalClock.h"

class CFootprintLog;

class CConfigStore {
public:
    // Reads and writes baseFolder/Data/Simulator.xml; log (not owned, may be null) hears
    // of load and save failures; keyFile holds the password key.
    CConfigStore(std::filesystem::path baseFolder, CFootprintLog* log, std::filesystem::path keyFile,
                 LocalClock clock = SystemLocalTime);
    // Saves a last time.
    ~CConfigStore();
    CConfigStore(const CConfigStore&) = delete;
    CConfigStore& operator=(const CConfigStore&) = delete;

    // Sources, as the source page passes them. The add operations give the new id, or -1
    // for a duplicate (nothing saved).
    int AddFileSource(const XmlString& name, const XmlString& path, bool loadingType);
    int AddDeviceSource(const AVSourceInfo& info);
    void GetSourceInfo(AVSourceInfo& out, int32_t id); // saves when found
    void UpdateSourceInfo(const AVSourceInfo& info);
    void GetSourceInfoList(std::map<int32_t, AVSourceInfo>& out);

    // Sources, as records.
    int GetNextSourceId();
    bool SourceExists(const CDeviceSourceObj& record);
    void GetAllSources(std::map<int32_t, CDeviceSourceObj>& out);
    bool LoadSource(CDeviceSourceObj& record);
    bool LoadSourceAndSave(CDeviceSourceObj& record);
    // Saves when found; a device source's credentials then reach every device source of
    // the same address and port (the others reach the file with the next save).
    void UpdateSource(const CDeviceSourceObj& record);
    void RemoveSource(int32_t id);

    // Simulated devices. AddSimulator stores a copy under a new id and returns the id; it
    // does not save, nor does RemoveSimulator.
    int GetNextSimulatorId();
    int AddSimulator(const CSimulatorDeviceObj& record);
    void GetAllSimulators(std::map<int32_t, CSimulatorDeviceObj>& out);
    // Fills id, name, address, port and credentials and merges the stored channels into
    // the record's; the restart fields stay as they are.
    void LoadSimulator(CSimulatorDeviceObj& record);
    void UpdateSimulator(const CSimulatorDeviceObj& record);
    void RemoveSimulator(int32_t id);

    // Alarms; none of these saves.
    void SetAlarm(const AutoAlarmEntry& entry, bool enable);
    void GetAllAlarms(std::map<AlarmKey, CDeviceAlarmObj>& out);
    void RemoveChannelAlarms(int32_t simulatorID, int32_t channelID);

    // Replaces Simulator.xml with the whole configuration; on failure the old file and the
    // records stay and the result is false.
    bool Save();
    // Fills the store from Simulator.xml. A file that exists but cannot be used is renamed
    // aside first, so the next save does not destroy it.
    int Load();
    int ParseSimulatorConfig(const CXMLElement& root);

    std::filesystem::path FilePath() const { return m_dataFolder / "Simulator.xml"; }

private:
    int AddSource(CDeviceSourceObj record);
    void SaveFailed(const std::string& reason);
    void MoveAside(const std::filesystem::path& path);

    const std::filesystem::path m_dataFolder;
    CFootprintLog* const m_log;
    const LocalClock m_clock;
    // Lock order: docs/architecture.md (Locks).
    std::recursive_mutex m_mutex;
    CPasswordProtector m_passwords; // under m_mutex
    CSimulatorConfigData m_data;    // under m_mutex
    CUsedIds m_simulatorIds;        // under m_mutex: the keys of m_data.simulators
    XmlString m_document;           // under m_mutex: Save's buffers, kept between saves
    std::string m_bytes;            // under m_mutex
};

// The process's store on the program's folder, created and loaded by the first call.
// After DeleteConfigStore (shutdown: saves and frees it) it is null and stays null.
CConfigStore* GetConfigStore();
void DeleteConfigStore();
