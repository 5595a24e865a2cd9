/*
 * Holds the state of the device form and turns it into stored devices. Init loads the sources and
 * either the defaults or the edited device. Showing a channel copies it into the editor
 * selections, and Apply writes the selections back into the current channel after every change.
 * The vectors channels, ticked and channelChoices are parallel by row, so whatever adds or removes
 * channels must keep their lengths equal. Save checks the fields first and then writes one device
 * per port, or rewrites the edited one.
 */
#include "app/console/CConfigSimulatorLogic.h"

#include "app/config/CConfigStore.h"
#include "app/console/ConsoleTexts.h"
#include "app/console/SimulatorDraft.h"
#include "app/console/TypedNumber.h"
#include "app/manager/INotifier.h"

#include <algorithm>
#include <utility>

namespace {
constexpr int32_t kRestartLimit = 99999999;

std::u16string Number(int64_t value)
{
    return AsciiToU16(std::to_string(value));
}

std::u16string ChannelDefaultName(int32_t number)
{
    return u"通道" + Number(number);
}
}  // namespace

CConfigSimulatorLogic::CConfigSimulatorLogic(CConfigStore& store, INotifier& notifier,
                                             std::function<void()> reloadAlarmTasks)
    : m_store(store), m_notifier(notifier), m_reloadAlarmTasks(std::move(reloadAlarmTasks))
{
}

// Create mode does not touch the restart and account fields, so they show the defaults of Fields
// only on a fresh object.
void CConfigSimulatorLogic::Init(const SimulatorInfo* edited, const std::u16string& hostAddress)
{
    LoadAVSourceMap(m_store, m_sources);
    sourceIds.clear();
    // The map yields ascending ids. From here on sourceIndex is a position in this list, not a
    // source id.
    for (const auto& [id, source] : m_sources)
        sourceIds.push_back(id);
    sourceIndex = sourceIds.empty() ? -1 : 0;
    filterIndex = 0;
    sourceEnabled = true;
    editorEnabled = false;
    channels.clear();
    if (edited == nullptr) {
        m_edited.reset();
        fields.name = fields.address = hostAddress;
        fields.firstPort = fields.lastPort = u"37777";
        fields.channelCount = u"8";
    } else {
        m_edited = *edited;
        fields.channelCount = Number(edited->channels.size());
        fields.name = edited->Name;
        fields.address = edited->DeviceIP;
        // A stored device has a single port, so both ends of the range show it and an unchanged
        // save writes just that port.
        fields.firstPort = fields.lastPort = Number(edited->DevicePort);
        fields.restartMin = Number(edited->RestartIntervalMin);
        fields.restartMax = Number(edited->RestartIntervalMax);
        fields.restartOn = edited->EnableRestart;
        // The account is shown so that a save keeps it.
        fields.userName = edited->UserName;
        fields.password = edited->Password;
        for (const auto& [number, channel] : edited->channels)
            channels.push_back(channel);  // as stored, also when not 0..n-1
    }
    ticked.assign(channels.size(), false);
    RebuildChoices();
    // With no current channel, Apply changes nothing until a row is clicked or a channel chosen.
    channelIndex = -1;
}

void CConfigSimulatorLogic::RebuildChoices()
{
    channelChoices.clear();
    for (const ChannelInfo& c : channels)
        channelChoices.push_back(c.name);
}

void CConfigSimulatorLogic::AddChannels()
{
    const int32_t n = ParseTypedInt(fields.channelCount);
    if (n <= 0) {
        m_notifier.ShowMessage(std::u16string(kTextEnterOneChannel));
        return;
    }
    // New channels take the source and filter now selected in the editor, or source -1 when there
    // is none.
    const int32_t source = sourceIndex >= 0 ? sourceIds[sourceIndex] : -1;
    // After hand-edited numbers, new channels follow the highest so none is shared.
    int32_t next = 0;
    // Channels numbered 0, 1 and 7 make the next one 8, not 3; an empty list starts at 0.
    for (const ChannelInfo& c : channels)
        next = std::max(next, c.id + 1);
    // One call adds at most 10000 channels, however large the typed number is.
    const int32_t count = std::min<int32_t>(n, 10000);
    for (int32_t i = 0; i < count; ++i) {
        const int32_t number = next + i;
        channels.push_back(ChannelInfo{number, source, filterIndex, ChannelDefaultName(number)});
        ticked.push_back(false);
        channelChoices.push_back(channels.back().name);
    }
}

void CConfigSimulatorLogic::DeleteTickedChannels()
{
    std::vector<ChannelInfo> kept;
    for (size_t i = 0; i < channels.size(); ++i) {
        if (!ticked[i])
            kept.push_back(channels[i]);
    }
    channels = std::move(kept);
    // The remaining channels are numbered from 0 again and get default names, so typed names are
    // replaced. Deleting row 1 of three leaves the old rows 0 and 2 as numbers 0 and 1. This
    // happens even when nothing was ticked.
    for (size_t i = 0; i < channels.size(); ++i) {
        channels[i].id = int32_t(i);
        channels[i].name = ChannelDefaultName(int32_t(i));
    }
    ticked.assign(channels.size(), false);
    RebuildChoices();
    channelIndex = -1;
    sourceEnabled = false;
    editorEnabled = false;
}

// The row must be valid, as the callers check. This only fills the editor; the channel itself
// changes in the Apply that follows.
void CConfigSimulatorLogic::ShowChannel(int row)
{
    const ChannelInfo& item = channels[row];
    auto it = std::find(sourceIds.begin(), sourceIds.end(), item.avsourceID);
    // A source that no longer exists shows as the first entry, or as -1 when the list is empty.
    sourceIndex = it != sourceIds.end() ? int(it - sourceIds.begin()) : (sourceIds.empty() ? -1 : 0);
    // A stored filter other than 1 shows as 0, and the next Apply stores that 0.
    filterIndex = item.filter == 1 ? 1 : 0;
    channelIndex = row;
    channelName = item.name;
}

void CConfigSimulatorLogic::ClickRow(int row)
{
    if (row < 0 || row >= int(channels.size()))
        return;
    ShowChannel(row);
    sourceEnabled = true;
    editorEnabled = true;
    // What the editor now shows is applied once: a channel whose source is gone is rebound
    // to the first listed source.
    Apply();
}

// Does the same as ClickRow, but leaves the enabled flags as they are.
void CConfigSimulatorLogic::ChooseChannel(int index)
{
    if (index < 0 || index >= int(channels.size()))
        return;
    ShowChannel(index);
    Apply();
}

void CConfigSimulatorLogic::ChooseSource(int index)
{
    sourceIndex = index;
    Apply();
}

void CConfigSimulatorLogic::ChooseFilter(int index)
{
    filterIndex = index;
    Apply();
}

void CConfigSimulatorLogic::EditChannelName(const std::u16string& text)
{
    channelName = text;
    Apply();
}

void CConfigSimulatorLogic::SetTicked(int row, bool on)
{
    if (row >= 0 && row < int(ticked.size()))
        ticked[row] = on;
}

void CConfigSimulatorLogic::Apply()
{
    // Without a current channel the selections still stay in sourceIndex and filterIndex, where
    // AddChannels picks them up for new channels.
    if (channelIndex < 0 || channelIndex >= int(channels.size()))
        return;
    ChannelInfo& item = channels[channelIndex];
    item.filter = filterIndex;
    item.avsourceID = sourceIndex >= 0 && sourceIndex < int(sourceIds.size()) ? sourceIds[sourceIndex] : -1;
    item.name = channelName;
}

// All checks come before the first write, so a refused form leaves the store as it was.
bool CConfigSimulatorLogic::Save(Field* focus)
{
    *focus = FIELD_NONE;
    int32_t restart[2] = {};
    const std::pair<const std::u16string*, Field> restartFields[] = {{&fields.restartMin, FIELD_RESTART_MIN},
                                                                     {&fields.restartMax, FIELD_RESTART_MAX}};
    for (int i = 0; i < 2; ++i) {
        const IntFieldCheck check = CheckIntField(*restartFields[i].first, 1, kRestartLimit);
        if (!check.value) {
            m_notifier.ShowMessage(check.message);
            *focus = restartFields[i].second;
            return false;
        }
        // Both limits are kept as numbers so that they can be compared once each has passed on its
        // own.
        restart[i] = *check.value;
    }
    // A port outside 0..65535 would walk billions of ports or wrap to another one.
    const std::optional<uint16_t> first = ParsePortText(fields.firstPort);
    const std::optional<uint16_t> last = ParsePortText(fields.lastPort);
    if (!first || !last) {
        m_notifier.ShowMessage(std::u16string(kTextBadPort));
        *focus = first ? FIELD_LAST_PORT : FIELD_FIRST_PORT;
        return false;
    }
    // Equal limits are allowed and give a fixed interval. This refusal leaves the focus at
    // FIELD_NONE, because neither field is wrong by itself.
    if (restart[0] > restart[1]) {
        m_notifier.ShowMessage(std::u16string(kTextBadRestartInterval));
        return false;
    }
    SimulatorDraft draft;
    draft.Name = fields.name;
    draft.DeviceIP = fields.address;
    draft.UserName = fields.userName;
    draft.Password = fields.password;
    draft.EnableRestart = fields.restartOn;
    draft.RestartIntervalMin = restart[0];
    draft.RestartIntervalMax = restart[1];
    for (const ChannelInfo& c : channels)
        draft.channels[c.id] = c;
    // The ends may be typed in either order: 40002 and 40000 write 40000, 40001 and 40002. The
    // 32-bit type lets the loop end at 65535, where a 16-bit counter would wrap to 0 and run
    // forever.
    uint32_t low = *first, high = *last;
    if (low > high)
        std::swap(low, high);
    for (uint32_t port = low; port <= high; ++port) {
        SimulatorDraft copy = draft;
        copy.DevicePort = int32_t(port);
        if (m_edited) {
            copy.id = m_edited->id;  // a range rewrites the one device, ending on the highest port
            copy.Update(m_store, m_reloadAlarmTasks);
        } else {
            AddSimulator(m_store, copy);
        }
    }
    return true;
}

// The row must be valid; it is not checked here. A channel whose source is gone gets an empty
// source name and the file type.
std::vector<std::u16string> CConfigSimulatorLogic::RowTexts(int row) const
{
    const ChannelInfo& c = channels[row];
    auto it = m_sources.find(c.avsourceID);
    const std::u16string sourceName = it != m_sources.end() ? it->second.Name : std::u16string();
    const bool device = it != m_sources.end() && it->second.type != 0;
    return {Number(c.id), c.name, sourceName, device ? u"DVR" : u"文件", c.filter != 0 ? u"时间转换" : u"无"};
}
