/*
 * Keeps sources, simulated devices and their alarms in memory under one mutex and moves them to
 * and from Simulator.xml. Methods call each other with the lock held, as AddSource does with
 * GetNextSourceId and Save, so the mutex has to be recursive. Source edits and UpdateSimulator
 * save at once; adding or removing a device and changing alarms wait for the next Save, at the
 * latest the destructor's. A file that cannot be used is renamed before a later save could replace
 * it. The process's shared store is made and loaded on first use and cannot come back after its
 * deletion.
 */
#include "app/config/CConfigStore.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <set>

#include "app/config/CFootprintLog.h"
#include "app/config/FileTools.h"
#include "app/config/ModuleDir.h"
#include "app/config/QVXML.h"
#include "tools/DebugOutput.h"

// Reads nothing: the caller runs Load. The file will lie in the Data folder below baseFolder, and
// log may be null.
CConfigStore::CConfigStore(std::filesystem::path baseFolder, CFootprintLog* log, std::filesystem::path keyFile,
                           LocalClock clock)
    : m_dataFolder(std::move(baseFolder) / "Data"), m_log(log), m_clock(std::move(clock)),
      m_passwords(std::move(keyFile), log)
{
}

CConfigStore::~CConfigStore()
{
    // Writes the changes that did not save themselves. Save catches standard exceptions and
    // reports them, so they do not leave the destructor.
    Save();
}

// ---- sources ------------------------------------------------------------------------

int CConfigStore::AddSource(CDeviceSourceObj record)
{
    // -1 tells the caller that an equal source is already stored; nothing is changed then.
    if (SourceExists(record))
        return -1;
    std::lock_guard lock(m_mutex);
    // Any id the caller put in is replaced. Choosing and inserting under one lock keeps two
    // threads from getting the same id.
    record.id = GetNextSourceId();
    const int id = record.id;
    m_data.sources.insert_or_assign(id, std::move(record));
    Save();
    return id;
}

int CConfigStore::AddFileSource(const XmlString& name, const XmlString& path, bool loadingType)
{
    CDeviceSourceObj record;
    record.Name = name;
    record.FilePath = path;
    record.LoadingType = loadingType;
    record.type = 0;
    return AddSource(std::move(record));
}

int CConfigStore::AddDeviceSource(const AVSourceInfo& info)
{
    return AddSource(CDeviceSourceObj(info));
}

// For an unknown id out stays as the caller passed it and nothing is saved; a known one is copied
// and the file is written too.
void CConfigStore::GetSourceInfo(AVSourceInfo& out, int32_t id)
{
    CDeviceSourceObj record;
    record.id = id;
    if (LoadSourceAndSave(record))
        out = record;
}

void CConfigStore::UpdateSourceInfo(const AVSourceInfo& info)
{
    UpdateSource(CDeviceSourceObj(info));
}

// Adds to out without clearing it: entries with the same id are overwritten, others stay.
void CConfigStore::GetSourceInfoList(std::map<int32_t, AVSourceInfo>& out)
{
    std::lock_guard lock(m_mutex);
    for (const auto& [id, record] : m_data.sources)
        out[id] = record;
}

int CConfigStore::GetNextSourceId()
{
    std::lock_guard lock(m_mutex);
    // An id that a channel still names stays taken: a channel whose source was removed
    // must show it missing, not silently play the next source added.
    std::set<int32_t> named;
    for (const auto& [id, device] : m_data.simulators) {
        for (const auto& [channelId, channel] : device.channels)
            named.insert(channel.avsourceID);
    }
    int n = 0;
    // Smallest number from 0 that is neither stored nor named: with sources 0 and 2 and a channel
    // naming 1 the result is 3.
    while (m_data.sources.count(n) || named.count(n))
        ++n;
    return n;
}

// A device source counts as the same when channel, port and address match, whatever its name or
// login; a file source when its path matches. Case is ignored for ASCII letters only.
bool CConfigStore::SourceExists(const CDeviceSourceObj& record)
{
    std::lock_guard lock(m_mutex);
    for (const auto& [id, stored] : m_data.sources) {
        if (record.type == 1) {
            if (stored.ChannelID == record.ChannelID && stored.DevicePort == record.DevicePort &&
                EqualsAsciiNoCase(stored.DeviceIP, record.DeviceIP))
                return true;
        } else if (EqualsAsciiNoCase(stored.FilePath, record.FilePath)) {
            return true;
        }
    }
    return false;
}

void CConfigStore::GetAllSources(std::map<int32_t, CDeviceSourceObj>& out)
{
    std::lock_guard lock(m_mutex);
    for (const auto& [id, record] : m_data.sources)
        out.insert_or_assign(id, record);
}

bool CConfigStore::LoadSource(CDeviceSourceObj& record)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_data.sources.find(record.id);
    if (it == m_data.sources.end())
        return false;
    record = it->second;
    return true;
}

bool CConfigStore::LoadSourceAndSave(CDeviceSourceObj& record)
{
    std::lock_guard lock(m_mutex);
    // Takes the mutex a second time on this thread. Holding it here keeps the record and the saved
    // state in step.
    if (!LoadSource(record))
        return false;
    Save();
    return true;
}

void CConfigStore::UpdateSource(const CDeviceSourceObj& record)
{
    std::lock_guard lock(m_mutex);
    if (auto it = m_data.sources.find(record.id); it != m_data.sources.end()) {
        it->second = record;
        Save();
    }
    if (record.type != 1)
        return;
    // One real device can be the source of several channels, each a record of its own. They share
    // one login, so a new user name and password go to every device source with the same address
    // and port.
    for (auto& [id, stored] : m_data.sources) {
        if (stored.type == 1 && stored.DevicePort == record.DevicePort &&
            EqualsAsciiNoCase(stored.DeviceIP, record.DeviceIP)) {
            stored.UserName = record.UserName;
            stored.Password = record.Password;
        }
    }
}

// Channels that name the source keep its id, and GetNextSourceId holds that id back for as long as
// they do. An unknown id causes no save.
void CConfigStore::RemoveSource(int32_t id)
{
    std::lock_guard lock(m_mutex);
    if (m_data.sources.erase(id))
        Save();
}

// ---- simulated devices --------------------------------------------------------------

int CConfigStore::GetNextSimulatorId()
{
    std::lock_guard lock(m_mutex);
    // m_simulatorIds mirrors the keys of m_data.simulators, so whatever adds, removes or loads
    // devices must update both.
    return m_simulatorIds.SmallestFree();
}

// The id in record is ignored; the caller learns the new one only from the result. The device
// reaches the file with the next Save.
int CConfigStore::AddSimulator(const CSimulatorDeviceObj& record)
{
    std::lock_guard lock(m_mutex);
    CSimulatorDeviceObj stored = record;
    stored.id = GetNextSimulatorId();
    const int id = stored.id;
    m_data.simulators.insert_or_assign(id, std::move(stored));
    m_simulatorIds.Insert(id);
    return id;
}

void CConfigStore::GetAllSimulators(std::map<int32_t, CSimulatorDeviceObj>& out)
{
    std::lock_guard lock(m_mutex);
    for (const auto& [id, record] : m_data.simulators)
        out.insert_or_assign(id, record);
}

// An unknown id leaves record as it was. Stored channels are merged in, so channels already in
// record that the store lacks remain there.
void CConfigStore::LoadSimulator(CSimulatorDeviceObj& record)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_data.simulators.find(record.id);
    if (it == m_data.simulators.end())
        return;
    const CSimulatorDeviceObj& stored = it->second;
    record.id = stored.id;
    record.Name = stored.Name;
    record.DeviceIP = stored.DeviceIP;
    record.DevicePort = stored.DevicePort;
    record.UserName = stored.UserName;
    record.Password = stored.Password;
    for (const auto& [channelId, channel] : stored.channels)
        record.channels[channelId] = channel;
}

// Updates existing devices only; an unknown id is ignored and not added.
void CConfigStore::UpdateSimulator(const CSimulatorDeviceObj& record)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_data.simulators.find(record.id);
    if (it == m_data.simulators.end())
        return;
    CSimulatorDeviceObj& stored = it->second;
    stored.id = record.id;
    stored.Name = record.Name;
    stored.DeviceIP = record.DeviceIP;
    stored.DevicePort = record.DevicePort;
    stored.UserName = record.UserName;
    stored.Password = record.Password;
    stored.EnableRestart = record.EnableRestart;
    stored.RestartIntervalMin = record.RestartIntervalMin;
    stored.RestartIntervalMax = record.RestartIntervalMax;
    // Channels are numbered 0 to count - 1, so dropped channels are the highest numbers.
    const int32_t kept = int32_t(record.channels.size());
    // Both counts are needed before the channels are overwritten below. Going from 4 channels to 2
    // erases the alarms of channels 2 and 3; with more channels than before the loop does not run.
    const int32_t had = int32_t(stored.channels.size());
    for (int32_t k = kept; k < had; ++k)
        m_data.alarms.erase({record.id, k});
    stored.channels = record.channels;
    Save();
}

// Alarm keys sort by device, then channel, so the records of one id form a single run that starts
// at {id, INT32_MIN}. Erasing returns the next element, which keeps the walk valid.
void CConfigStore::RemoveSimulator(int32_t id)
{
    std::lock_guard lock(m_mutex);
    if (!m_data.simulators.count(id))
        return;
    // Every alarm record of the id, also for channels the device does not list: the next
    // device given this id must not inherit them.
    for (auto it = m_data.alarms.lower_bound({id, INT32_MIN}); it != m_data.alarms.end() && it->first.first == id;)
        it = m_data.alarms.erase(it);
    m_data.simulators.erase(id);
    // From here the id can be given out again, which is why its alarms had to go first.
    m_simulatorIds.Erase(id);
}

// ---- alarms -------------------------------------------------------------------------

void CConfigStore::SetAlarm(const AutoAlarmEntry& entry, bool enable)
{
    std::lock_guard lock(m_mutex);
    const AlarmKey key{entry.simulatorID, entry.channelID};
    auto it = m_data.alarms.find(key);
    if (it == m_data.alarms.end()) {
        // Switching off an alarm on a channel without a record must not create an empty one.
        if (!enable)
            return;
        CDeviceAlarmObj record;
        record.simulatorID = entry.simulatorID;
        record.channelID = entry.channelID;
        it = m_data.alarms.emplace(key, std::move(record)).first;
    }
    CDeviceAlarmObj& record = it->second;
    // Done in both cases: switching off ends here, switching on puts in a new entry and so
    // replaces the old span. Other alarm types of the channel are untouched.
    record.types.erase(entry.alarmType);
    if (!enable)
        return;
    AlarmTypeInfo info;
    info.span = entry.span;
    // The step through uint32_t stops sign extension: -1 becomes 4294967295 and not a value with
    // all 64 bits set.
    info.reserved = uint64_t(uint32_t(entry.reserved));
    info.alarmType = entry.alarmType;
    record.types[entry.alarmType] = info;
}

void CConfigStore::GetAllAlarms(std::map<AlarmKey, CDeviceAlarmObj>& out)
{
    std::lock_guard lock(m_mutex);
    for (const auto& [key, record] : m_data.alarms)
        out.insert_or_assign(key, record);
}

void CConfigStore::RemoveChannelAlarms(int32_t simulatorID, int32_t channelID)
{
    std::lock_guard lock(m_mutex);
    m_data.alarms.erase({simulatorID, channelID});
}

// ---- the file -----------------------------------------------------------------------

void CConfigStore::SaveFailed(const std::string& reason)
{
    DebugOutputF("Simulator.xml not saved, the previous file stays: %s", reason.c_str());
    if (m_log) {
        XmlString line = u"保存XML失败: ";
        line += AnsiToString(reason.c_str());
        m_log->WriteLog(line);
    }
}

// Builds the whole document in memory before touching the file, so each failure on the way returns
// false with the old file in place. The lock is held throughout, which also guards the two reused
// buffers.
bool CConfigStore::Save()
{
    std::lock_guard lock(m_mutex);
    try {
        MakeDirectoryPath(m_dataFolder);
        // The buffers of the last save are reused: fresh ones, 33 MB for 10,000 devices,
        // were faulted in page by page on every save.
        XmlString& document = m_document;
        document.clear();
        if (!m_data.ToXml(document, m_passwords)) {
            // Never in the clear: without a key the file keeps its last state.
            SaveFailed("no password key could be read or made");
            return false;
        }
        std::string& bytes = m_bytes;
        bytes.clear();
        AppendNarrowText(bytes, document);
        // Load reads with the same cap. A larger file would be refused at the next start and moved
        // aside, so it is not written at all.
        if (bytes.size() > kSimulatorXmlFileCap) {
            SaveFailed("the document of " + std::to_string(bytes.size()) +
                       " bytes is larger than the next start could read");
            return false;
        }
        std::string error;
        // Replaces the file in one step, so a reader finds either the old document or the new one.
        if (!ReplaceFileAtomically(FilePath(), bytes, &error)) {
            SaveFailed(error);
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        SaveFailed(e.what());
        return false;
    }
}

void CConfigStore::MoveAside(const std::filesystem::path& path)
{
    const std::tm now = m_clock();
    char stamp[48];
    // tm counts years from 1900 and months from 0, hence the two additions.
    std::snprintf(stamp, sizeof stamp, "bad-%04d%02d%02d-%02d%02d%02d", now.tm_year + 1900, now.tm_mon + 1,
                  now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec);
    const std::filesystem::path moved = MoveAsideWithoutReplacing(path, stamp);
    XmlString line;
    // An empty path means that the rename failed and the file still has its old name; the log line
    // says which of the two happened.
    if (moved.empty()) {
        line = u"无法加载的配置文件未能改名: ";
        line += AnsiToString(path.c_str());
    } else {
        line = u"无法加载的配置文件已改名为: ";
        line += AnsiToString(moved.c_str());
    }
    DebugOutputF("%s", EncodeNarrowText(line).c_str());
    if (m_log)
        m_log->WriteLog(line);
}

int CConfigStore::Load()
{
    const std::filesystem::path path = FilePath();
    std::unique_ptr<CXMLElement> root;
    bool exists;
    {
        UniqueFd fd = OpenForReading(path);
        // errno must be read right after the failed open, before another call changes it. A file
        // that is there but cannot be opened, for lack of permission for instance, counts as
        // existing and is moved aside below.
        exists = fd.valid() || (errno != ENOENT && errno != ENOTDIR);
        if (fd.valid())
            root = LoadXmlFromFile(fd.get(), kSimulatorXmlFileCap);
    }
    if (!root) {
        if (m_log)
            m_log->WriteLog(u"加载XML失败");
        // Without a file, as on a first start, there is nothing to rename. The store keeps what it
        // has in memory and the result is 0.
        if (exists)
            MoveAside(path);
        return 0;
    }
    // Well-formed XML with another root is no configuration. It is renamed as well, or the next
    // Save would overwrite it.
    if (!IsElementNamed(root.get(), u"SimulatorConfig")) {
        MoveAside(path);
        return 0;
    }
    return ParseSimulatorConfig(*root);
}

int CConfigStore::ParseSimulatorConfig(const CXMLElement& root)
{
    std::lock_guard lock(m_mutex);
    const int result = m_data.FromXml(root, m_passwords, m_log);
    // Rebuilt from the loaded devices; without this a new device could get an id that is already
    // in use.
    m_simulatorIds.Assign(m_data.simulators);
    return result;
}

// ---- the process's store ------------------------------------------------------------

namespace {

// Owns the store; DeleteConfigStore takes it out and deletes it.
std::atomic<CConfigStore*> g_store{nullptr};
std::atomic<bool> g_deleted{false};
std::once_flag g_created;

} // namespace

CConfigStore* GetConfigStore()
{
    // After the deletion callers get nullptr and must check for it; the once flag would not create
    // a second store anyway.
    if (g_deleted.load())
        return nullptr;
    // Threads that come at the same time wait here until Load has finished, so none of them sees a
    // half-loaded store.
    std::call_once(g_created, [] {
        auto* store = new CConfigStore(GetModuleDir(), CFootprintLog::GetInstance(),
                                       CPasswordProtector::DefaultKeyFile());
        g_store.store(store);
        store->Load();
    });
    return g_store.load();
}

void DeleteConfigStore()
{
    // Set first, so that calls starting from now on get nullptr. The exchange hands the pointer to
    // one caller only, and a second call deletes nullptr, which does nothing. Pointers given out
    // earlier must no longer be in use.
    g_deleted.store(true);
    delete g_store.exchange(nullptr);
}
