#pragma once
// What the video-source page and its two small dialogs decide: the list, adding device
// and file sources, deleting, and the source editor's load and save.
#include "app/config/AVSourceInfo.h"

#include <map>
#include <string>
#include <vector>

class CConfigStore;
class INotifier;

struct FetchedChannel;
struct ChannelFetchLogin;

// One row of the source list: id and the six column texts.
struct SourceRow {
    int32_t id = 0;
    std::vector<std::u16string> texts;
};

class CAVSourceLogic {
public:
    explicit CAVSourceLogic(CConfigStore& store);

    std::vector<SourceRow> Refresh();
    // After the add-device-source dialog ended with OK: each new channel is stored.
    // Returns whether the list must be rebuilt.
    bool AddDeviceSources(const ChannelFetchLogin& login, const std::map<int, FetchedChannel>& channels);
    bool AddFileSource(const std::u16string& name, const std::u16string& path, bool loadIntoMemory);
    void Delete(const std::vector<int32_t>& ids);

    static SourceRow RowOf(const AVSourceInfo& source);
    // The record the add-device-source dialog hands over for one fetched channel.
    static AVSourceInfo DeviceSourceOf(const ChannelFetchLogin& login, const FetchedChannel& channel);

private:
    CConfigStore& m_store;
};

// The source editor ("添加视频源"): one stored source.
class CSourceEditorLogic {
public:
    struct Fields {
        std::u16string name, address, port, userName, password, filePath;
        bool loadIntoMemory = false;
    };

    CSourceEditorLogic(CConfigStore& store, INotifier& notifier, int32_t id);
    // Reads the source (the store saves when found); a missing id shows an empty file
    // source.
    void Load();
    bool IsDeviceSource() const { return m_record.type == 1; }
    // False (with the message) for a port outside 0..65535; the fields keep their text.
    bool Save();

    Fields fields;

private:
    CConfigStore& m_store;
    INotifier& m_notifier;
    AVSourceInfo m_record;
};
