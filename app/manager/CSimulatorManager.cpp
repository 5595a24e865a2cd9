/*
 * Starts and stops simulated devices and feeds their channels from shared sources. A start builds
 * sources and listening devices into pending maps; a worker then registers the sources and
 * attaches the receivers. A stop undoes the recorded attachments before the device goes. The stop
 * lock guards sources, attachments, statuses and the running set, and is taken before the device
 * lock and the schedule's lock. A one-second timer raises alarms on running devices, and a
 * provider callback releases the sources of a lost device.
 */
#include "app/manager/CSimulatorManager.h"

#include <algorithm>
#include <cerrno>
#include <climits>

#include "app/config/CConfigStore.h"
#include "app/config/CDeviceAlarmObj.h"
#include "app/config/CDeviceSourceObj.h"
#include "app/config/CSimulatorDeviceObj.h"
#include "app/config/ConfigText.h"
#include "app/config/DeviceConfigFile.h"
#include "app/manager/IDeviceFactory.h"
#include "app/manager/INotifier.h"
#include "app/manager/ISimulatorStateSink.h"
#include "app/manager/ISourceProvider.h"
#include "device/CDevice.h"
#include "device/media/CChannel.h"
#include "tools/OSTimer.h"

namespace {

// A stored source of any other type is treated as a file.
constexpr int kDeviceSourceType = 1;
constexpr uint32_t kAlarmPeriodMs = 1000;

// The disconnect callback carries no user pointer, so it finds the manager through this one.
std::atomic<CSimulatorManager*> g_published{nullptr};

// Out of threads or memory, or of file descriptors for the process or the whole system: fewer
// devices would help, so the message names the limit.
bool IsSystemLimit(int error)
{
    return error == EAGAIN || error == ENOMEM || error == EMFILE || error == ENFILE;
}

std::u16string CreationFailedText(int counter, bool systemLimit)
{
    std::u16string text = systemLimit ? u"达系统上限，" : u"";
    text += u"无法创建设备。尝试创建第（";
    AppendXmlNumber(text, counter);
    text += u"）个时失败，请减少设备数量。";
    return text;
}

// Provider keys are byte-wise; the operator's address text may differ in letter case.
bool SameAddress(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // ASCII capitals lie 32 below their small letters: 'A' is 65 and 'a' is 97. Other bytes
        // are compared as they are.
        char x = (a[i] >= 'A' && a[i] <= 'Z') ? char(a[i] + 32) : a[i];
        char y = (b[i] >= 'A' && b[i] <= 'Z') ? char(b[i] + 32) : b[i];
        if (x != y)
            return false;
    }
    return true;
}

} // namespace

void PublishSimulatorManager(CSimulatorManager* manager) { g_published.store(manager); }

CSimulatorManager* PublishedSimulatorManager() { return g_published.load(); }

// Copies just the SimulatorInfo part of each record. Entries already in out under other ids stay.
void GetSimulatorInfoList(CConfigStore& store, std::map<int, SimulatorInfo>& out)
{
    std::map<int32_t, CSimulatorDeviceObj> all;
    store.GetAllSimulators(all);
    for (const auto& [id, record] : all)
        out[id] = static_cast<const SimulatorInfo&>(record);
}

CSimulatorManager::CSimulatorManager(const Services& services)
    : m_store(services.store), m_provider(services.provider), m_devices(services.devices), m_sink(services.sink),
      m_notifier(services.notifier), m_timers(services.timers)
{
    // The callback does nothing until PublishSimulatorManager has been called, so registering it
    // this early does not expose a half-built manager.
    m_provider.RegisterUserDisConnect(&CSimulatorManager::OnSourceDisconnect);
    ReloadAlarmTasks();
    // A missing or unreadable file leaves the block zero.
    LoadDeviceConfigFile(services.baseFolder / "Data" / "SimulatorData.xml", m_deviceConfig);
    // Started last, because a tick may come on another thread as soon as the timer runs and it
    // uses the schedule filled above.
    m_alarmTimer = m_timers.Start(kAlarmPeriodMs, &CSimulatorManager::AlarmTimerProc, this);
}

CSimulatorManager::~CSimulatorManager()
{
    // Without any lock: a kill waits for a tick in flight, and the tick takes the stop lock.
    if (m_alarmTimer) {
        m_timers.Kill(m_alarmTimer);
        m_alarmTimer = 0;
    }
    Shutdown();
    // Withdraws the published pointer only if it is still this manager; another one published
    // since stays.
    CSimulatorManager* self = this;
    g_published.compare_exchange_strong(self, nullptr);
}

void CSimulatorManager::Shutdown()
{
    // The destructor calls this again after an explicit Shutdown; the exchange lets just the first
    // call through.
    if (m_shutDown.exchange(true))
        return;
    // First: a callback in flight would race the clearing below or outlive the manager.
    m_provider.RegisterUserDisConnect(nullptr);
    // Joined without the stop lock, which the worker needs to finish. After this no source is
    // registered and no receiver attached behind the steps below.
    JoinWorker();
    m_provider.ClearSource();
    {
        std::lock_guard<std::mutex> stop(m_stopLock);
        // StopRunning erases the entry it is given, so the loop takes the first one afresh each
        // time instead of holding an iterator.
        while (!m_runningSimulators.empty())
            StopRunning(m_runningSimulators.begin()->first);
    }
    // The source objects are freed last, because StopRunning still reads them to decide what to
    // detach.
    ReleaseSources();
}

void CSimulatorManager::JoinWorker()
{
    if (!m_worker.valid)
        return;
    OSHandleWait(&m_worker, OS_INFINITE);
    OSHandleClose(&m_worker);
}

// Returns -1 for an empty request or while another start is under way, otherwise 1, even if
// devices failed; failures reach the page through the state sink. Devices are created and listen
// on the calling thread, and the slow registration is left to the worker.
int CSimulatorManager::StartSimulators(const std::map<int, SimulatorInfo>& simulators)
{
    if (simulators.empty())
        return -1;
    bool idle = false;
    // Whoever sets this flag owns the pending maps, which have no lock of their own, until
    // RunWorker clears it.
    if (!m_starting.compare_exchange_strong(idle, true))
        return -1;
    JoinWorker(); // the last worker cleared the flag as it ended

    // Every source of the request is built before any registration, so a source shared by
    // several channels or devices is built once.
    {
        std::lock_guard<std::mutex> stop(m_stopLock);
        for (const auto& [id, info] : simulators) {
            if (m_runningSimulators.count(id))
                continue;
            for (const auto& [channelID, channel] : info.channels) {
                // Four channels on one new source: the first builds it, and the other three find
                // it pending. A source registered by an earlier start is reused.
                if (!m_registered.count(channel.avsourceID) && !m_pendingSources.count(channel.avsourceID))
                    BuildSource(channel.avsourceID);
            }
        }
    }

    for (const auto& [id, info] : simulators) {
        {
            // Held for the check alone, so that creating and starting a device does not hold up
            // the alarm tick or a stop.
            std::lock_guard<std::mutex> stop(m_stopLock);
            if (m_runningSimulators.count(id))
                continue;
        }
        std::unique_ptr<CDevice> device = m_devices.CreateDevice(int(info.channels.size()));
        // Counted before Init, so the number in the message includes the attempt that failed.
        ++m_devicesCreated;
        device->ConfigBlock = m_deviceConfig;
        if (device->Init() != 0) {
            // Read while the device still exists and before the cleanup calls.
            int error = device->LastSystemError();
            m_notifier.ShowMessage(CreationFailedText(m_devicesCreated, IsSystemLimit(error)));
            device->Stop();
            device->Uninit();
            device.reset();
            m_sink.PostSimulatorState(id, SimulatorFailed);
            continue;
        }
        // The device's login check needs the account before it listens.
        device->SetAccount(EncodeNarrowText(info.UserName), EncodeNarrowText(info.Password));
        // A failed start shows no message; the device is torn down and the page learns of it from
        // the posted state.
        if (!device->Start(info.DevicePort, info.DeviceIP.c_str())) {
            device->Stop();
            device->Uninit();
            device.reset();
            m_sink.PostSimulatorState(id, SimulatorFailed);
            continue;
        }
        m_pendingDevices[id] = std::move(device);
        m_pendingSimulators[id] = info;
    }

    // Sources may be pending even if every device failed; the worker then still registers them and
    // clears the map.
    if (m_pendingSimulators.empty() && m_pendingSources.empty()) {
        m_starting.store(false);
        return 1;
    }
    // Also after a failed creation: the devices that did start would otherwise listen and
    // answer discovery while showing as stopped, and could never be stopped.
    if (OSThreadCreate(&m_worker, 0, &CSimulatorManager::ConnectThreadProc, this, 0, nullptr) != 0)
        RunWorker(); // no thread to be had: do the work here rather than leak it
    return 1;
}

// Called with the stop lock held. An id the store does not know leaves nothing pending, and
// AttachPending later marks its channels as having no source.
void CSimulatorManager::BuildSource(int sourceID)
{
    CDeviceSourceObj record;
    record.id = sourceID;
    if (!m_store.LoadSource(record))
        return;
    Source source;
    if (record.type == kDeviceSourceType) {
        source.device = true;
        // The source keeps its own copy of the address and port, so a disconnect can be matched
        // even after the stored record was edited.
        source.deviceIp = EncodeNarrowText(record.DeviceIP);
        source.devicePort = uint16_t(record.DevicePort);
        source.object = m_provider.BuildDeviceSource(source.deviceIp, source.devicePort,
                                                     EncodeNarrowText(record.UserName),
                                                     EncodeNarrowText(record.Password), record.ChannelID);
    } else {
        source.object = m_provider.BuildFileSource(EncodeNarrowText(record.FilePath), record.LoadingType);
    }
    if (source.object)
        m_pendingSources[sourceID] = std::move(source);
}

uint32_t CSimulatorManager::ConnectThreadProc(void* self)
{
    static_cast<CSimulatorManager*>(self)->RunWorker();
    return 0;
}

void CSimulatorManager::RunWorker()
{
    // Registration may take seconds (a login to a real device): no lock meanwhile.
    for (auto& [id, source] : m_pendingSources) {
        // Called without the lock, which is taken just for the move into the registered map.
        if (!m_provider.RegisterDeviceSource(*source.object))
            continue; // freed with the pending sources below
        std::lock_guard<std::mutex> stop(m_stopLock);
        m_registered[id] = std::move(source);
    }
    m_pendingSources.clear();
    // Runs after all registrations, because AttachPending looks each channel's source up among the
    // registered ones. release() hands the device over to it.
    for (auto& [id, info] : m_pendingSimulators)
        AttachPending(id, info, m_pendingDevices[id].release());
    m_pendingSimulators.clear();
    m_pendingDevices.clear();
    // Must come last: once the flag is clear, another start may claim the pending maps.
    m_starting.store(false);
}

// Takes ownership of the device. Attachments, statuses, the running entry and the device are
// recorded under one hold of the stop lock, so a stop sees the simulator complete or not at all.
void CSimulatorManager::AttachPending(int simulatorID, const SimulatorInfo& info, CDevice* device)
{
    std::unique_ptr<CDevice> owned(device);
    {
        std::lock_guard<std::mutex> stop(m_stopLock);
        std::vector<Attachment>& attached = m_attachments[simulatorID];
        size_t position = 0;
        // Receivers go by position, not by channel number: channels 0 and 2 use the device's
        // entries 0 and 1. A channel without a source still takes up its position.
        for (const auto& [channelID, channel] : info.channels) {
            ChannelKey key{simulatorID, channelID};
            auto source = m_registered.find(channel.avsourceID);
            if (source != m_registered.end()) {
                IDataReceiver* receiver = position < device->Channels.size() ? device->Channels[position] : nullptr;
                // Filter value 1 selects key 1; other values give 0. The key is stored with the
                // attachment because the removal needs the same one.
                int reTimeKey = channel.filter == 1 ? 1 : 0;
                CStreamSource* stream = source->second.object->source.get();
                m_provider.AddStreamReceive(stream, receiver, reTimeKey);
                if (receiver)
                    attached.push_back(Attachment{channelID, channel.avsourceID, stream, receiver, reTimeKey});
                m_channelStatus[key] = ChannelStatus{simulatorID, channelID, 1, kChannelStarted};
            } else {
                m_channelStatus[key] = ChannelStatus{simulatorID, channelID, 0, kChannelNoSource};
            }
            ++position;
        }
        m_runningSimulators[simulatorID] = info;
        std::lock_guard<std::mutex> devices(m_deviceLock);
        m_runningDevices[simulatorID] = std::move(owned);
    }
    // Posted after both locks are released, once the receivers are in place and the simulator
    // counts as running.
    m_sink.PostSimulatorState(simulatorID, SimulatorStarted);
}

void CSimulatorManager::StopSimulators(const std::map<int, SimulatorInfo>& simulators)
{
    std::lock_guard<std::mutex> stop(m_stopLock);
    // Only the ids count: the page's records may have been edited since the start.
    for (const auto& [id, ignored] : simulators) {
        if (m_runningSimulators.count(id))
            StopRunning(id);
    }
}

// The caller holds the stop lock. Registered sources stay, so a later start can use them without a
// new login.
void CSimulatorManager::StopRunning(int simulatorID)
{
    // Detach exactly what was attached, before the device and its channels go.
    for (const Attachment& a : m_attachments[simulatorID]) {
        auto source = m_registered.find(a.sourceID);
        // A disconnect may have freed the source, or a later start may have put a new one under
        // the same id. The remembered pointer is compared and not followed, and nothing is
        // detached unless it is still the registered one.
        if (source != m_registered.end() && source->second.object->source.get() == a.source)
            m_provider.RemoveStreamReceive(a.source, a.receiver, a.reTimeKey);
    }
    m_attachments.erase(simulatorID);
    // Keys sort by simulator, then channel, so the lowest and highest channel numbers enclose
    // exactly this simulator's entries.
    m_channelStatus.erase(m_channelStatus.lower_bound(ChannelKey{simulatorID, INT32_MIN}),
                          m_channelStatus.upper_bound(ChannelKey{simulatorID, INT32_MAX}));
    std::unique_ptr<CDevice> device;
    {
        std::lock_guard<std::mutex> devices(m_deviceLock);
        auto it = m_runningDevices.find(simulatorID);
        if (it != m_runningDevices.end()) {
            // Moved out under the device lock but stopped outside it, so GetRunningDevice does not
            // wait for the device to close.
            device = std::move(it->second);
            m_runningDevices.erase(it);
        }
    }
    if (device) {
        device->Stop();
        device->Uninit();
        device.reset();
    }
    m_runningSimulators.erase(simulatorID);
    // The stop lock is still held, so a sink that called IsSimulatorRunning directly from this
    // post would deadlock.
    m_sink.PostSimulatorState(simulatorID, SimulatorStopped);
}

void CSimulatorManager::ReleaseSources()
{
    std::lock_guard<std::mutex> stop(m_stopLock);
    m_registered.clear();
}

bool CSimulatorManager::IsSimulatorRunning(int simulatorID) const
{
    std::lock_guard<std::mutex> stop(m_stopLock);
    return m_runningSimulators.count(simulatorID) > 0;
}

// The lock covers the lookup alone. The pointer is good until the simulator is stopped, so
// RunAlarmTick holds the stop lock for as long as it uses it.
CDevice* CSimulatorManager::GetRunningDevice(int simulatorID) const
{
    std::lock_guard<std::mutex> devices(m_deviceLock);
    auto it = m_runningDevices.find(simulatorID);
    return it == m_runningDevices.end() ? nullptr : it->second.get();
}

std::map<CSimulatorManager::ChannelKey, ChannelStatus> CSimulatorManager::ChannelStatuses() const
{
    std::lock_guard<std::mutex> stop(m_stopLock);
    return m_channelStatus;
}

std::map<int, ChannelStatus> CSimulatorManager::ChannelStatusesOf(int simulatorID) const
{
    std::lock_guard<std::mutex> stop(m_stopLock);
    std::map<int, ChannelStatus> statuses;
    // Starts at the simulator's lowest possible channel key and ends at the next simulator.
    // Channels come in ascending order, so the end is the right hint for each insertion.
    for (auto it = m_channelStatus.lower_bound({simulatorID, INT_MIN});
         it != m_channelStatus.end() && it->first.first == simulatorID; ++it)
        statuses.emplace_hint(statuses.end(), it->first.second, it->second);
    return statuses;
}

std::map<int, SimulatorInfo> CSimulatorManager::RunningSimulators() const
{
    std::lock_guard<std::mutex> stop(m_stopLock);
    return m_runningSimulators;
}

void CSimulatorManager::OnSourceDisconnect(const char* deviceIp, int devicePort)
{
    CSimulatorManager* manager = PublishedSimulatorManager();
    if (!manager || !deviceIp)
        return;
    manager->HandleDisconnect(deviceIp, devicePort);
}

// Tells whether the channel, as stored now, draws on a device source with this address and port.
// File sources and channels missing from the record give false.
bool CSimulatorManager::StoreNamesDevice(int simulatorID, int channelID, const std::string& deviceIp,
                                         uint16_t devicePort)
{
    CSimulatorDeviceObj simulator;
    simulator.id = simulatorID;
    m_store.LoadSimulator(simulator);
    auto channel = simulator.channels.find(channelID);
    if (channel == simulator.channels.end())
        return false;
    CDeviceSourceObj source;
    source.id = channel->second.avsourceID;
    if (!m_store.LoadSource(source) || source.type != kDeviceSourceType)
        return false;
    return uint16_t(source.DevicePort) == devicePort && SameAddress(EncodeNarrowText(source.DeviceIP), deviceIp);
}

void CSimulatorManager::HandleDisconnect(const std::string& deviceIp, int devicePort)
{
    // Narrowed like the registered ports, so both sides compare the same 16 bits: -27759 and 37777
    // are the same port.
    const uint16_t port = uint16_t(devicePort);
    std::lock_guard<std::mutex> stop(m_stopLock);
    // Every registered source whose own login names the lost device, whoever uses it now
    // and whatever the store says of it since.
    std::vector<CStreamSource*> released;
    for (auto it = m_registered.begin(); it != m_registered.end();) {
        const Source& s = it->second;
        if (s.device && s.devicePort == port && SameAddress(s.deviceIp, deviceIp)) {
            // Must precede the erase, which frees the source object.
            m_provider.UnRegisterDeviceSource(s.object->source.get());
            // Kept for comparison with the attachments; after the erase these pointers must not be
            // followed.
            released.push_back(s.object->source.get());
            it = m_registered.erase(it);
        } else {
            ++it;
        }
    }
    auto attachedToReleased = [&](int simulatorID, int channelID) {
        auto attached = m_attachments.find(simulatorID);
        if (attached == m_attachments.end())
            return false;
        for (const Attachment& a : attached->second) {
            if (a.channelID == channelID && std::find(released.begin(), released.end(), a.source) != released.end())
                return true;
        }
        return false;
    };
    for (auto& [key, status] : m_channelStatus) {
        // The store is asked as well, so a channel whose source failed to register, and so has no
        // attachment, is also marked as lost if its record names this device.
        if (!attachedToReleased(key.first, key.second) && !StoreNamesDevice(key.first, key.second, deviceIp, port))
            continue;
        status = ChannelStatus{key.first, key.second, 0, kChannelSourceLost};
        // The device itself still runs, so its state stays started. There is one post for each
        // marked channel: four lost channels give four posts.
        m_sink.PostSimulatorState(key.first, SimulatorStarted);
    }
}

// Rebuilds the schedule from the store. Every phase is lost: each task counts as not yet raised
// and is due at the next tick at which its simulator runs.
void CSimulatorManager::ReloadAlarmTasks()
{
    std::map<AlarmKey, CDeviceAlarmObj> alarms;
    m_store.GetAllAlarms(alarms);
    std::vector<AlarmTask> tasks;
    for (const auto& [key, record] : alarms) {
        for (const auto& [type, info] : record.types)
            tasks.push_back(AlarmTask{record.simulatorID, record.channelID, info.span, 0, type});
    }
    m_schedule.Replace(tasks);
}

void CSimulatorManager::AddAlarmTasks(std::list<AutoAlarmEntry>& entries)
{
    std::vector<AlarmTask> tasks;
    tasks.reserve(entries.size());
    for (const AutoAlarmEntry& e : entries)
        tasks.push_back(AlarmTask{e.simulatorID, e.channelID, e.span, 0, e.alarmType});
    // The caller's list is emptied; the tasks then go in together, under one lock.
    entries.clear();
    m_schedule.AddTasks(tasks);
}

void CSimulatorManager::RemoveAlarmTasks(std::list<AutoAlarmEntry> entries)
{
    // Each removal takes the schedule's lock on its own, so a tick may fall between two of them.
    for (const AutoAlarmEntry& e : entries)
        m_schedule.RemoveTask(e.simulatorID, e.channelID, e.alarmType);
}

void CSimulatorManager::RemoveChannelAlarmTasks(std::pair<int, int> channel)
{
    m_schedule.RemoveChannelTasks(channel.first, channel.second);
}

void CSimulatorManager::RunAlarmTick()
{
    // The stop lock keeps every device looked up alive, and the running set unchanged,
    // until the tick ends: one lookup per simulator serves all of its groups.
    std::lock_guard<std::mutex> stop(m_stopLock);
    int lookedFor = 0;
    CDevice* device = nullptr;
    // Remembers the last device found. Tick asks for all simulators first and raises afterwards,
    // both in ascending order, so neighbouring groups of one simulator share a lookup.
    auto lookup = [&](int simulatorID) {
        if (simulatorID != lookedFor || !device) {
            lookedFor = simulatorID;
            device = GetRunningDevice(simulatorID);
        }
        return device;
    };
    m_schedule.Tick([&](int simulatorID) { return lookup(simulatorID) != nullptr; },
                    [&](int simulatorID, int alarmType, const std::vector<int>& channels) {
                        if (CDevice* running = lookup(simulatorID))
                            running->RaiseAlarm(alarmType, channels.data(), int(channels.size()));
                    });
}

// The timer passes back the pointer given at its start, so the timer must be killed before the
// manager goes.
void CSimulatorManager::AlarmTimerProc(uint32_t, void* user)
{
    static_cast<CSimulatorManager*>(user)->RunAlarmTick();
}
