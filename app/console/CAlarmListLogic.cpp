/*
 * Joins stored devices, channels and alarms into a tree and a list, and applies the operator's
 * changes to both the store and the running schedule. LoadSnapshot reads the store without
 * touching an object's members; Apply then takes the result over and clears the ticks. AddAlarm
 * and Trigger work on the ticked channels, while DeleteAlarm and ShowRow take positions in the
 * current rows. Adding and deleting end with a save and a fresh read of the rows, so positions
 * held from before may no longer fit.
 */
#include "app/console/CAlarmListLogic.h"

#include "app/config/CConfigStore.h"
#include "app/console/AlarmSpan.h"
#include "app/console/ConsoleTexts.h"
#include "app/manager/CSimulatorManager.h"
#include "app/manager/INotifier.h"
#include "device/CDevice.h"

#include <list>

namespace {
std::u16string Number(int64_t value)
{
    return AsciiToU16(std::to_string(value));
}
}  // namespace

// m_manager refers to the caller's pointer, so a manager created or dropped later is seen here.
// While it is null, alarm changes go to the store alone.
CAlarmListLogic::CAlarmListLogic(CConfigStore& store, INotifier& notifier, CSimulatorManager*& manager)
    : m_store(store), m_notifier(notifier), m_manager(manager)
{
}

// An alarm whose device or channel is gone still gets a row, with the unknown texts blank, so it
// can be picked and deleted.
std::vector<AlarmRow> CAlarmListLogic::LoadAlarmRows(CConfigStore& store)
{
    std::map<int32_t, CSimulatorDeviceObj> devices;
    store.GetAllSimulators(devices);
    std::map<AlarmKey, CDeviceAlarmObj> alarms;
    store.GetAllAlarms(alarms);
    std::vector<AlarmRow> rows;
    for (const auto& [key, alarm] : alarms) {
        AlarmRow row;
        row.simulatorID = key.first;
        row.channelID = key.second;
        auto d = devices.find(key.first);
        row.port = u"0";  // a device the store lacks
        if (d != devices.end()) {
            row.address = d->second.DeviceIP;
            row.port = Number(d->second.DevicePort);
            auto c = d->second.channels.find(key.second);
            if (c != d->second.channels.end())
                row.channelName = c->second.name;
        }
        for (const auto& [type, info] : alarm.types)
            row.spans[type] = info.span;
        rows.push_back(std::move(row));
    }
    return rows;
}

AlarmSnapshot CAlarmListLogic::LoadSnapshot(CConfigStore& store)
{
    AlarmSnapshot snapshot;
    std::map<int32_t, CSimulatorDeviceObj> devices;
    store.GetAllSimulators(devices);
    for (const auto& [id, d] : devices) {
        AlarmTreeDevice item;
        item.id = id;
        item.label = d.DeviceIP + u":" + Number(d.DevicePort);
        for (const auto& [cid, c] : d.channels)
            item.channels.push_back({id, cid, c.avsourceID, c.filter, c.name});
        snapshot.devices.push_back(std::move(item));
    }
    snapshot.rows = LoadAlarmRows(store);
    return snapshot;
}

void CAlarmListLogic::Apply(AlarmSnapshot snapshot)
{
    m_devices = std::move(snapshot.devices);
    m_rows = std::move(snapshot.rows);
    std::vector<size_t> counts;
    for (const AlarmTreeDevice& d : m_devices)
        counts.push_back(d.channels.size());
    // Ticks are kept by position in m_devices, so both are replaced together; old ticks would
    // stand for other channels.
    ticks.Reset(counts);
}

// The pointers lead into m_devices and hold until the next Apply.
std::vector<const ChannelItemInfo*> CAlarmListLogic::TickedChannels() const
{
    std::vector<const ChannelItemInfo*> out;
    for (size_t d = 0; d < m_devices.size(); ++d)
        for (size_t c = 0; c < m_devices[d].channels.size(); ++c)
            if (ticks.Channel(d, c))
                out.push_back(&m_devices[d].channels[c]);
    return out;
}

bool CAlarmListLogic::AddAlarm(Schedule& schedule)
{
    const auto channels = TickedChannels();
    if (channels.empty()) {
        m_notifier.ShowMessage(u"请选择通道。");
        return false;
    }
    bool any = false;
    for (bool on : schedule.enabled)
        any |= on;
    if (!any) {
        m_notifier.ShowMessage(u"请选择至少一种报警类型。");
        return false;
    }
    for (const ChannelItemInfo* channel : channels) {
        // Types switched off are processed too: their alarm is removed, and their span text is
        // normalised all the same. The schedule's arrays and kTypeOrder share positions, so index
        // 3 means type 1.
        for (int t = 0; t < kTypes; ++t) {
            const AlarmSpan span = ReadAlarmSpan(schedule.spans[t]);
            if (span.rewrite)
                schedule.spans[t] = u"5";
            const AutoAlarmEntry entry{channel->simulatorID, channel->channelID, span.seconds, 0, kTypeOrder[t]};
            // AutoAlarmEntry::Apply: the running schedule, then the store.
            if (m_manager) {
                std::list<AutoAlarmEntry> one{entry};
                if (schedule.enabled[t])
                    m_manager->AddAlarmTasks(one);
                else
                    m_manager->RemoveAlarmTasks(one);
            }
            m_store.SetAlarm(entry, schedule.enabled[t]);
        }
    }
    m_store.Save();
    // Only the rows are read again; the tree and its ticks stay as they are.
    m_rows = LoadAlarmRows(m_store);
    return true;
}

void CAlarmListLogic::DeleteAlarm(const std::vector<size_t>& tickedRows)
{
    // The positions refer to the rows as they were shown, so the reload waits until the loop is
    // done.
    for (size_t r : tickedRows) {
        if (r >= m_rows.size())
            continue;
        if (m_manager)
            m_manager->RemoveChannelAlarmTasks({m_rows[r].simulatorID, m_rows[r].channelID});
        m_store.RemoveChannelAlarms(m_rows[r].simulatorID, m_rows[r].channelID);
    }
    m_store.Save();
    m_rows = LoadAlarmRows(m_store);
}

// Both positions stay SIZE_MAX when the row is out of range or its channel isn't in the tree. In
// the first case schedule is left alone; in the second the types and spans are still filled in.
void CAlarmListLogic::ShowRow(size_t row, Schedule& schedule, size_t* device, size_t* channel)
{
    *device = *channel = SIZE_MAX;
    if (row >= m_rows.size())
        return;
    const AlarmRow& r = m_rows[row];
    for (size_t d = 0; d < m_devices.size(); ++d) {
        // The Set calls don't cascade, so the device box is cleared on its own and the loop below
        // decides each channel.
        ticks.SetDevice(d, false);
        for (size_t c = 0; c < m_devices[d].channels.size(); ++c) {
            const bool hit = m_devices[d].id == r.simulatorID && m_devices[d].channels[c].channelID == r.channelID;
            ticks.SetChannel(d, c, hit);
            if (hit)
                *device = d, *channel = c;
        }
    }
    for (int t = 0; t < kTypes; ++t) {
        auto it = r.spans.find(kTypeOrder[t]);
        // A type the row lacks counts as switched off and shows 5.
        schedule.enabled[t] = it != r.spans.end();
        schedule.spans[t] = it != r.spans.end() ? Number(it->second) : u"5";
    }
}

void CAlarmListLogic::Trigger(int alarmType)
{
    const auto channels = TickedChannels();
    if (channels.empty()) {
        m_notifier.ShowMessage(u"请选择通道。");
        return;
    }
    // Grouped so that each device gets one call: channels 1 and 3 of device 1 and channel 1 of
    // device 2 give {1: [1, 3], 2: [1]}.
    std::map<int32_t, std::vector<int>> byDevice;
    for (const ChannelItemInfo* c : channels)
        byDevice[c->simulatorID].push_back(c->channelID);
    bool raised = false;
    for (auto& [id, list] : byDevice) {
        // The UI thread is the only one that stops devices, so the device stays valid.
        CDevice* device = m_manager && m_manager->IsSimulatorRunning(id) ? m_manager->GetRunningDevice(id) : nullptr;
        if (device == nullptr)
            continue;
        device->RaiseAlarm(alarmType, list.data(), int(list.size()));
        raised = true;
    }
    // One device reached is enough for the success text; devices that aren't running are passed
    // over without a message of their own.
    m_notifier.ShowMessage(raised ? u"报警已触发。" : u"未触发任何报警，请检查设备是否已经启动。");
}
