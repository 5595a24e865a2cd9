#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/config/AutoAlarmEntry.h"
#include "app/config/SimulatorInfo.h"
#include "app/manager/CAlarmSchedule.h"
#include "app/manager/ChannelStatus.h"
#include "app/manager/RegisteredSource.h"
#include "device/DeviceConfigBlock.h"
#include "tools/OSTools.h"

class CConfigStore;
class CDevice;
class COSTimerService;
class IDataReceiver;
class IDeviceFactory;
class INotifier;
class ISimulatorStateSink;
class ISourceProvider;

// The run-time side of the simulated devices: starts configured devices, binds each
// channel to its video source, keeps a status per channel, reports state changes, stops
// devices, reacts to a lost real device, and runs the alarm schedule once a second.
//
// Threads: the UI thread calls everything public; one worker per start request registers
// sources and attaches channels; the provider's thread calls the disconnect callback; the
// timer service's thread runs the alarm tick.
class CSimulatorManager {
public:
    using ChannelKey = std::pair<int, int>; // (simulator id, channel id)

    struct Services {
        CConfigStore& store;
        ISourceProvider& provider;
        IDeviceFactory& devices;
        ISimulatorStateSink& sink;
        INotifier& notifier;
        COSTimerService& timers;
        std::filesystem::path baseFolder; // holds Data/SimulatorData.xml
    };

    explicit CSimulatorManager(const Services& services);
    // Kills the alarm timer, then as Shutdown does for whatever is left.
    ~CSimulatorManager();
    CSimulatorManager(const CSimulatorManager&) = delete;
    CSimulatorManager& operator=(const CSimulatorManager&) = delete;

    // -1 while a start request is being worked on, or for an empty map; else 1.
    int StartSimulators(const std::map<int, SimulatorInfo>& simulators);
    // Stops the listed devices that run, as they were started; the others are ignored.
    void StopSimulators(const std::map<int, SimulatorInfo>& simulators);
    // Frees every registered source without calling the provider (after ClearSource).
    void ReleaseSources();
    // The manager's share of the program's shutdown, in order: no more disconnect
    // callbacks (none in flight either), every engine stopped and logged out, every
    // device stopped, every source freed. Idempotent.
    void Shutdown();

    bool IsStarting() const { return m_starting.load(); }
    bool IsSimulatorRunning(int simulatorID) const;
    // Valid while the caller holds off StopSimulators (the UI thread, or the alarm tick).
    CDevice* GetRunningDevice(int simulatorID) const;
    std::map<ChannelKey, ChannelStatus> ChannelStatuses() const;
    // One device's statuses by channel id, without copying every device's.
    std::map<int, ChannelStatus> ChannelStatusesOf(int simulatorID) const;
    std::map<int, SimulatorInfo> RunningSimulators() const;
    const DeviceConfigBlock& DeviceConfig() const { return m_deviceConfig; }
    int DevicesCreated() const { return m_devicesCreated; }

    // The alarm schedule.
    void ReloadAlarmTasks();
    void AddAlarmTasks(std::list<AutoAlarmEntry>& entries); // empties the list
    void RemoveAlarmTasks(std::list<AutoAlarmEntry> entries);
    void RemoveChannelAlarmTasks(std::pair<int, int> channel);
    const CAlarmSchedule& Schedule() const { return m_schedule; }
    // One tick, as the one-second timer runs it.
    void RunAlarmTick();
    static void AlarmTimerProc(uint32_t timerId, void* user);

    // The provider's disconnect callback: reaches the published manager.
    static void OnSourceDisconnect(const char* deviceIp, int devicePort);

private:
    struct Source {
        std::unique_ptr<RegisteredSource> object;
        bool device = false;   // a live source, named by the address and port below
        std::string deviceIp;  // as its login record holds it
        uint16_t devicePort = 0;
    };
    // One channel attached to a source, exactly as it must be detached.
    struct Attachment {
        int channelID;
        int sourceID;
        CStreamSource* source;
        IDataReceiver* receiver;
        int reTimeKey;
    };

    static uint32_t ConnectThreadProc(void* self);
    void RunWorker();
    void BuildSource(int sourceID); // with m_stopLock held
    void AttachPending(int simulatorID, const SimulatorInfo& info, CDevice* device);
    void StopRunning(int simulatorID); // with m_stopLock held
    void HandleDisconnect(const std::string& deviceIp, int devicePort);
    bool StoreNamesDevice(int simulatorID, int channelID, const std::string& deviceIp, uint16_t devicePort);
    void JoinWorker();

    CConfigStore& m_store;
    ISourceProvider& m_provider;
    IDeviceFactory& m_devices;
    ISimulatorStateSink& m_sink;
    INotifier& m_notifier;
    COSTimerService& m_timers;

    // Lock order: docs/architecture.md (Locks). The provider is called only under the stop
    // lock (or with no lock), never under the alarm or device lock.
    mutable std::mutex m_stopLock;
    mutable std::mutex m_deviceLock;

    // Under m_stopLock.
    std::map<int, Source> m_registered;
    std::map<int, SimulatorInfo> m_runningSimulators;
    std::map<int, std::vector<Attachment>> m_attachments;
    std::map<ChannelKey, ChannelStatus> m_channelStatus;
    std::map<int, std::unique_ptr<CDevice>> m_runningDevices; // changed under both locks

    // A start request's work: written by StartSimulators, then by its worker alone.
    std::map<int, Source> m_pendingSources;
    std::map<int, SimulatorInfo> m_pendingSimulators;
    std::map<int, std::unique_ptr<CDevice>> m_pendingDevices;
    COSThread m_worker;

    std::atomic<bool> m_starting{false};
    std::atomic<bool> m_shutDown{false};
    int m_devicesCreated = 0; // every device a start request made, failed or not
    DeviceConfigBlock m_deviceConfig{};
    CAlarmSchedule m_schedule;
    uint32_t m_alarmTimer = 0;
};

// The process's manager, as the alarm page and the disconnect callback reach it.
void PublishSimulatorManager(CSimulatorManager* manager);
CSimulatorManager* PublishedSimulatorManager();

// Adds or replaces one entry per simulated device of the store.
void GetSimulatorInfoList(CConfigStore& store, std::map<int, SimulatorInfo>& out);
