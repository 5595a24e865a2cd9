#pragma once
// What the device configuration dialog decides, over the dialog's fields held as plain
// data: the widget fills its controls from them (signals blocked) and reports the
// operator's changes back.
#include "app/config/AVSourceInfo.h"
#include "app/config/ChannelInfo.h"
#include "app/config/SimulatorInfo.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class CConfigStore;
class INotifier;

class CConfigSimulatorLogic {
public:
    enum Field { FIELD_NONE, FIELD_RESTART_MIN, FIELD_RESTART_MAX, FIELD_FIRST_PORT, FIELD_LAST_PORT };

    struct Fields {
        std::u16string name, address, firstPort, lastPort, channelCount;
        std::u16string restartMin = u"1", restartMax = u"30";
        bool restartOn = false;
        std::u16string userName, password;
    };

    CConfigSimulatorLogic(CConfigStore& store, INotifier& notifier, std::function<void()> reloadAlarmTasks);

    // edited: the device to edit, or null to create; hostAddress: the create-mode default.
    void Init(const SimulatorInfo* edited, const std::u16string& hostAddress);

    void AddChannels();
    void DeleteTickedChannels();
    void ClickRow(int row);
    void ChooseChannel(int index);
    // The operator's own changes of the editor controls; each applies to the current
    // channel.
    void ChooseSource(int index);
    void ChooseFilter(int index);
    void EditChannelName(const std::u16string& text);
    void SetTicked(int row, bool ticked);

    // True when the devices were written and the dialog ends with OK; else the message
    // was shown and *focus names the field to focus.
    bool Save(Field* focus);

    // Column texts of a channel row: number, name, source name, source type, converter.
    std::vector<std::u16string> RowTexts(int row) const;

    Fields fields;
    // The editor: source entries (ids ascending), the selections and what is enabled.
    std::vector<int32_t> sourceIds;
    int sourceIndex = -1;
    int filterIndex = 0;
    int channelIndex = -1;
    std::u16string channelName;
    bool sourceEnabled = true;
    bool editorEnabled = false;  // channel choice, name and filter (and the source combo)
    // The channels in list order, their ticks, and the channel combo's names (which keep
    // their old text until the list is rebuilt).
    std::vector<ChannelInfo> channels;
    std::vector<bool> ticked;
    std::vector<std::u16string> channelChoices;
    const std::map<int32_t, AVSourceInfo>& Sources() const { return m_sources; }
    bool EditMode() const { return m_edited.has_value(); }

private:
    void ShowChannel(int row);
    void Apply();
    void RebuildChoices();

    CConfigStore& m_store;
    INotifier& m_notifier;
    std::function<void()> m_reloadAlarmTasks;
    std::map<int32_t, AVSourceInfo> m_sources;
    std::optional<SimulatorInfo> m_edited;
};
