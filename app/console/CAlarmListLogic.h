#pragma once
// What the alarm page decides: the snapshot its loader reads, the tree's ticks, adding and
// deleting automatic alarms, a row's double click and the manual triggers.
#include "app/console/CAlarmTreeTicks.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class CConfigStore;
class CSimulatorManager;
class INotifier;

struct ChannelItemInfo {
    int32_t simulatorID = 0;
    int32_t channelID = 0;
    int32_t avsourceID = 0;
    int32_t filter = 0;
    std::u16string name;
};

struct AlarmTreeDevice {
    int32_t id = 0;
    std::u16string label;  // "%s:%d" of address and port
    std::vector<ChannelItemInfo> channels;
};

struct AlarmRow {
    int32_t simulatorID = 0;
    int32_t channelID = 0;
    std::u16string address, port, channelName;
    std::map<int32_t, int32_t> spans;  // by alarm type
};

// What the loader thread reads from the store, handed to the UI thread in one piece.
struct AlarmSnapshot {
    std::vector<AlarmTreeDevice> devices;
    std::vector<AlarmRow> rows;
};

class CAlarmListLogic {
public:
    static constexpr int kTypes = 7;
    // The seven types in the order the page processes them.
    static constexpr std::array<int, kTypes> kTypeOrder = {2, 3, 4, 1, 6, 7, 14};

    struct Schedule {
        std::array<bool, kTypes> enabled{};
        std::array<std::u16string, kTypes> spans;
    };

    CAlarmListLogic(CConfigStore& store, INotifier& notifier, CSimulatorManager*& manager);

    static AlarmSnapshot LoadSnapshot(CConfigStore& store);
    static std::vector<AlarmRow> LoadAlarmRows(CConfigStore& store);
    void Apply(AlarmSnapshot snapshot);

    // Add alarm: false (with the message) when nothing is ticked; spans below 1 become 5.
    bool AddAlarm(Schedule& schedule);
    void DeleteAlarm(const std::vector<size_t>& tickedRows);
    // The row's channel ticked alone; the row's types and spans into schedule.
    void ShowRow(size_t row, Schedule& schedule, size_t* device, size_t* channel);
    void Trigger(int alarmType);

    CAlarmTreeTicks ticks;
    const std::vector<AlarmTreeDevice>& Devices() const { return m_devices; }
    const std::vector<AlarmRow>& Rows() const { return m_rows; }

private:
    std::vector<const ChannelItemInfo*> TickedChannels() const;

    CConfigStore& m_store;
    INotifier& m_notifier;
    CSimulatorManager*& m_manager;
    std::vector<AlarmTreeDevice> m_devices;
    std::vector<AlarmRow> m_rows;
};
