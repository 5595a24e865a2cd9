/*
 * Turns stored video sources into list rows and writes the operator's additions, deletions and
 * edits back to the store. The page logic keeps no list of its own, so a change shows after the
 * next Refresh. The editor does keep one record between calls: Load fills it and the editable
 * fields, then Save checks the fields and merges them into a copy of that record for the store.
 */
#include "app/console/CAVSourceLogic.h"

#include "app/config/CConfigStore.h"
#include "app/console/CChannelFetch.h"
#include "app/console/ConsoleTexts.h"
#include "app/console/TypedNumber.h"
#include "app/manager/INotifier.h"

namespace {
std::u16string Number(int64_t value)
{
    return AsciiToU16(std::to_string(value));
}
}  // namespace

CAVSourceLogic::CAVSourceLogic(CConfigStore& store) : m_store(store) {}

SourceRow CAVSourceLogic::RowOf(const AVSourceInfo& s)
{
    SourceRow row;
    row.id = s.id;
    // A file source leaves address, port and channel blank rather than showing numbers; the row
    // has six texts either way.
    if (s.type == 0)
        row.texts = {s.Name, u"文件", u"", u"", u"", s.FilePath};
    else
        row.texts = {s.Name, s.type == 1 ? u"DVR" : u"文件", s.DeviceIP, Number(s.DevicePort), Number(s.ChannelID),
                     s.FilePath};
    return row;
}

// Rows come out in ascending id order, because the map sorts them.
std::vector<SourceRow> CAVSourceLogic::Refresh()
{
    std::map<int32_t, AVSourceInfo> sources;
    m_store.GetSourceInfoList(sources);
    std::vector<SourceRow> rows;
    rows.reserve(sources.size());
    for (const auto& [id, source] : sources)
        rows.push_back(RowOf(source));
    return rows;
}

// The login gives the connection data and the channel gives the rest, so all channels of one fetch
// share address, port and account.
AVSourceInfo CAVSourceLogic::DeviceSourceOf(const ChannelFetchLogin& login, const FetchedChannel& channel)
{
    AVSourceInfo s;
    s.id = 0;
    s.Name = channel.name;
    s.LoadingType = false;
    s.DeviceIP = login.address;
    s.DevicePort = login.port;
    s.UserName = login.userName;
    s.Password = login.password;
    s.ChannelID = channel.channel;
    s.ChannelName = channel.channelName;
    s.IsAvailble = true;
    s.type = 1;
    return s;
}

bool CAVSourceLogic::AddDeviceSources(const ChannelFetchLogin& login, const std::map<int, FetchedChannel>& channels)
{
    bool added = false;
    // |= evaluates its right side even when added is already true, so the channels after the first
    // success are stored too.
    for (const auto& [number, channel] : channels)
        added |= m_store.AddDeviceSource(DeviceSourceOf(login, channel)) != -1;  // duplicates skipped
    m_store.Save();
    return added;
}

bool CAVSourceLogic::AddFileSource(const std::u16string& name, const std::u16string& path, bool loadIntoMemory)
{
    const int id = m_store.AddFileSource(name, path, loadIntoMemory);
    m_store.Save();  // also when it was a duplicate
    return id != -1;
}

void CAVSourceLogic::Delete(const std::vector<int32_t>& ids)
{
    // Running devices keep what they were given: the provider holds a source until
    // shutdown or the loss of its device.
    for (int32_t id : ids)
        m_store.RemoveSource(id);
}

// Only the id is set here. Call Load before Save, or Save would store default values for whatever
// the fields don't cover.
CSourceEditorLogic::CSourceEditorLogic(CConfigStore& store, INotifier& notifier, int32_t id)
    : m_store(store), m_notifier(notifier)
{
    m_record.id = id;
}

void CSourceEditorLogic::Load()
{
    const int32_t id = m_record.id;
    AVSourceInfo record;
    m_store.GetSourceInfo(record, id);
    // A record with another id means nothing was found; the reset drops whatever the call left in
    // it and keeps the requested id.
    if (record.id != id)
        record = AVSourceInfo{}, record.id = id;
    m_record = record;
    fields.name = record.Name;
    // Only the fields of this kind are filled; the others keep what they held.
    if (record.type == 1) {
        fields.address = record.DeviceIP;
        fields.userName = record.UserName;
        fields.password = record.Password;
        fields.port = Number(record.DevicePort);
    } else {
        fields.filePath = record.FilePath;
        fields.loadIntoMemory = record.LoadingType;
    }
}

bool CSourceEditorLogic::Save()
{
    // A copy, so a refused port leaves m_record as loaded. Values without an edit field, such as
    // the channel number, pass through unchanged.
    AVSourceInfo record = m_record;
    if (record.type != 0) {
        // 70000 would be stored and later used as port 4464.
        const std::optional<uint16_t> port = ParsePortText(fields.port);
        if (!port) {
            m_notifier.ShowMessage(std::u16string(kTextBadPort));
            return false;
        }
        record.Name = fields.name;
        record.DeviceIP = fields.address;
        record.DevicePort = *port;
        record.UserName = fields.userName;
        record.Password = fields.password;
    } else {
        record.Name = fields.name;
        record.FilePath = fields.filePath;
        record.LoadingType = fields.loadIntoMemory;
    }
    m_store.UpdateSourceInfo(record);
    return true;
}
