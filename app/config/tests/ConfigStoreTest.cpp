// The store's operations: ids, duplicates, propagation, channels and alarms, and which
// operations write the file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <random>
#include <set>

#include "ConfigFixture.h"
#include "app/config/CUsedIds.h"

namespace {

// The file is replaced by a rename on every save, so its inode tells whether one happened.
ino_t FileId(const std::filesystem::path& path)
{
    struct stat st {};
    // A missing file gives 0, so a first save that creates the file also shows as a change.
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Type, address, port and channel are set and the rest keeps its defaults, so two calls with equal
// arguments make duplicates for the store.
AVSourceInfo DeviceSource(const XmlString& ip, int port, int channel)
{
    AVSourceInfo info;
    info.type = 1;
    info.DeviceIP = ip;
    info.DevicePort = port;
    info.ChannelID = channel;
    return info;
}

// Numbers the channels from 0 and points each at the same source. The id is left at its default,
// so a caller that updates a stored device must set it first, unless it means the default id.
CSimulatorDeviceObj DeviceWithChannels(int count, int source = 0)
{
    CSimulatorDeviceObj device;
    for (int c = 0; c < count; ++c)
        device.channels[c] = ChannelInfo{c, source, 0, u""};
    return device;
}

// Fills the entry in the order device, channel, span, reserved, type. This leaves the alarm in
// memory only, so a test that looks at the file has to call Save afterwards.
void EnableAlarm(CConfigStore& store, int device, int channel, int type, int span = 5)
{
    store.SetAlarm(AutoAlarmEntry{device, channel, span, 0, type}, true);
}

// Returns a copy taken at this moment. A test must call it again after each change, because an
// earlier result does not follow the store.
std::map<AlarmKey, CDeviceAlarmObj> Alarms(CConfigStore& store)
{
    std::map<AlarmKey, CDeviceAlarmObj> out;
    store.GetAllAlarms(out);
    return out;
}

} // namespace

TEST(ConfigStore, SourceIdsSkipStoredAndNamedIds)
{
    ConfigFixture f;
    auto store = f.NewStore();
    // Asking for the next id does not reserve it: the first add below still gets 0.
    EXPECT_EQ(store->GetNextSourceId(), 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(store->AddFileSource(u"s", u"/v/" + XmlString(1, char16_t(u'a' + i)), false), i);
    store->RemoveSource(1);
    // With 0 and 2 stored and 1 unnamed, the gap is filled first. Once a channel names 1, that id
    // is passed over as well and the next one is 3.
    EXPECT_EQ(store->GetNextSourceId(), 1) << "no channel names 1";
    // A channel still names source 1: it must stay missing, not play the next source added.
    store->AddSimulator(DeviceWithChannels(1, 1));
    EXPECT_EQ(store->GetNextSourceId(), 3);
    EXPECT_EQ(store->AddFileSource(u"s", u"/v/d", false), 3);

    // The device added above to name source 1 already took device id 0, so 1 is next. Device ids
    // have no rule like the one for named sources: removing 0 makes it available at once.
    EXPECT_EQ(store->GetNextSimulatorId(), 1);
    EXPECT_EQ(store->AddSimulator(CSimulatorDeviceObj()), 1);
    store->RemoveSimulator(0);
    EXPECT_EQ(store->AddSimulator(CSimulatorDeviceObj()), 0) << "device ids are reused";
}

TEST(ConfigStore, DeviceIdsFromAFileFillTheGapsFirst)
{
    ConfigFixture f;
    // The stored ids leave 3, 4 and then 6 as the lowest gaps. The negative id must not become a
    // starting point, and the largest 32-bit id rules out counting on from the highest, which
    // would overflow.
    WriteBytes(f.DataFile(), "<SimulatorConfig><Simulators><Simulator id=\"-3\"/><Simulator id=\"0\"/>"
                             "<Simulator id=\"1\"/><Simulator id=\"2\"/><Simulator id=\"5\"/>"
                             "<Simulator id=\"2147483647\"/></Simulators></SimulatorConfig>");
    auto store = f.LoadedStore();
    EXPECT_EQ(store->AddSimulator(CSimulatorDeviceObj()), 3);
    EXPECT_EQ(store->AddSimulator(CSimulatorDeviceObj()), 4);
    EXPECT_EQ(store->AddSimulator(CSimulatorDeviceObj()), 6);
    store->RemoveSimulator(1);
    store->RemoveSimulator(-3);
    EXPECT_EQ(store->GetNextSimulatorId(), 1);
    EXPECT_EQ(store->AddSimulator(CSimulatorDeviceObj()), 1);
    // By now 0 to 6 are all taken again, 1 having just been refilled, so the next gap is 7.
    EXPECT_EQ(store->AddSimulator(CSimulatorDeviceObj()), 7);
}

// Against a walk over the ids, the rule the runs replace.
TEST(UsedIds, SmallestFreeMatchesAWalkOverRandomInsertsAndErases)
{
    // The fixed seed repeats the same sequence on each run, so a failing range and step can be
    // reproduced.
    std::mt19937 random(14);
    // The small range often fills completely, which makes the answer the range itself, while the
    // large one keeps many separate runs that inserts join and erases split.
    for (const int range : {4, 40, 400}) {
        CUsedIds ids;
        std::set<int32_t> walk;
        for (int step = 0; step < 20000; ++step) {
            // For range 4 this gives ids from -2 to 3. Ids also repeat, so inserting a present id
            // and erasing an absent one are both exercised.
            const int32_t id = int32_t(random() % unsigned(range + 2)) - 2; // a few negatives
            if (random() % 3) {
                ids.Insert(id);
                walk.insert(id);
            } else {
                ids.Erase(id);
                walk.erase(id);
            }
            // The walk begins at 0, so negative ids are stored but can never be the answer.
            int32_t expected = 0;
            while (walk.count(expected))
                ++expected;
            ASSERT_EQ(ids.SmallestFree(), expected) << "range " << range << ", step " << step;
        }
    }
    // The upper edge of the type: a run that ends at INT32_MAX has no following id that fits.
    // Erasing the top shortens that run, and with 0 present the smallest free id is 1.
    CUsedIds top;
    top.Insert(INT32_MAX);
    top.Insert(INT32_MAX - 1);
    top.Erase(INT32_MAX);
    top.Insert(0);
    EXPECT_EQ(top.SmallestFree(), 1);
}

TEST(ConfigStore, DuplicateSourcesAcrossTypesIgnoringCase)
{
    ConfigFixture f;
    auto store = f.NewStore();
    ASSERT_EQ(store->AddFileSource(u"a", u"/Video/A.dav", true), 0);
    // Taken after the successful add, so that only the refused one lies between the two readings.
    const ino_t saved = FileId(f.DataFile());
    EXPECT_EQ(store->AddFileSource(u"b", u"/video/a.DAV", false), -1);
    EXPECT_EQ(FileId(f.DataFile()), saved);
    // The host is compared without regard to case, and the channel is part of the identity: the
    // same host and port with channel 3 instead of 2 is a new source.
    ASSERT_EQ(store->AddDeviceSource(DeviceSource(u"Cam.Local", 37777, 2)), 1);
    EXPECT_EQ(store->AddDeviceSource(DeviceSource(u"cam.local", 37777, 2)), -1);
    EXPECT_EQ(store->AddDeviceSource(DeviceSource(u"cam.local", 37777, 3)), 2);
    const ino_t afterAdds = FileId(f.DataFile());
    // A file source has empty address, port 0 and channel 0: so does this device source.
    EXPECT_EQ(store->AddDeviceSource(DeviceSource(u"", 0, 0)), -1);
    // And a device source's empty path makes a file source of empty path a duplicate.
    EXPECT_EQ(store->AddFileSource(u"c", u"", false), -1);
    EXPECT_EQ(FileId(f.DataFile()), afterAdds) << "refusals do not save";
}

TEST(ConfigStore, CredentialsReachOtherSourcesOfTheDeviceWithTheNextSave)
{
    ConfigFixture f;
    auto store = f.NewStore();
    for (int channel = 0; channel < 3; ++channel)
        store->AddDeviceSource(DeviceSource(u"10.0.0.1", 37777, channel));
    // Gets id 3 and differs from source 0 only in its port, which is enough to make it another
    // device for the propagation.
    store->AddDeviceSource(DeviceSource(u"10.0.0.1", 37778, 0));
    AVSourceInfo edited;
    // Loads the stored record first, so that the update changes the user name and carries the
    // other fields and id 1 back as they were.
    store->GetSourceInfo(edited, 1);
    edited.UserName = u"operator";
    edited.DeviceIP = u"10.0.0.1";
    store->UpdateSourceInfo(edited);

    std::map<int32_t, AVSourceInfo> list;
    store->GetSourceInfoList(list);
    for (int id : {0, 1, 2})
        EXPECT_EQ(list[id].UserName, u"operator") << id;
    EXPECT_EQ(list[3].UserName, u"") << "another port";

    // The save came before the propagation: the file holds only the edited source's.
    auto count = [](const std::string& s, const std::string& what) {
        size_t n = 0;
        for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1))
            ++n;
        return n;
    };
    // Sources 0 and 2 have the new name in memory but not yet in the file, so it occurs once. The
    // explicit save then writes all three.
    EXPECT_EQ(count(ReadBytes(f.DataFile()), "operator"), 1u);
    store->Save();
    EXPECT_EQ(count(ReadBytes(f.DataFile()), "operator"), 3u);
}

TEST(ConfigStore, FewerChannelsPruneTheAlarmsOfTheDroppedNumbers)
{
    ConfigFixture f;
    auto store = f.NewStore();
    const int id = store->AddSimulator(DeviceWithChannels(8));
    for (int c = 0; c < 8; ++c)
        EnableAlarm(*store, id, c, 2);
    // Growing to nine channels drops no number, so the eight alarms must survive. Shrinking to
    // four then removes those of channels 4 to 7 and keeps 0 to 3.
    CSimulatorDeviceObj more = DeviceWithChannels(9);
    more.id = id;
    store->UpdateSimulator(more);
    EXPECT_EQ(Alarms(*store).size(), 8u);
    CSimulatorDeviceObj fewer = DeviceWithChannels(4);
    fewer.id = id;
    // The name serves as a marker: finding it in the file at the end proves that the update wrote
    // it, without an explicit save.
    fewer.Name = u"four";
    store->UpdateSimulator(fewer);
    const auto alarms = Alarms(*store);
    ASSERT_EQ(alarms.size(), 4u);
    // The map is ordered by device and then channel, so its last key shows the highest channel
    // that kept an alarm.
    EXPECT_EQ(alarms.rbegin()->first, (AlarmKey{id, 3}));
    std::map<int32_t, CSimulatorDeviceObj> devices;
    store->GetAllSimulators(devices);
    EXPECT_EQ(devices[id].channels.size(), 4u);
    EXPECT_NE(ReadBytes(f.DataFile()).find("four"), std::string::npos) << "the update saved";
}

TEST(ConfigStore, RemovingADeviceRemovesAllItsAlarmsWithoutSaving)
{
    ConfigFixture f;
    auto store = f.NewStore();
    store->AddFileSource(u"s", u"/v/s", false);
    const int id = store->AddSimulator(DeviceWithChannels(2));
    const int other = store->AddSimulator(DeviceWithChannels(1));
    EnableAlarm(*store, id, 0, 2);
    EnableAlarm(*store, id, 7, 3); // a channel the device does not list, as a file may hold
    EnableAlarm(*store, other, 0, 2);
    store->Save();
    const std::string before = ReadBytes(f.DataFile());
    // Removal has to go by the device id in the alarm key and not by the device's channel list, or
    // the alarm on channel 7 would stay behind.
    store->RemoveSimulator(id);
    EXPECT_EQ(ReadBytes(f.DataFile()), before);
    const auto alarms = Alarms(*store);
    ASSERT_EQ(alarms.size(), 1u);
    EXPECT_EQ(alarms.begin()->first.first, other);
    // The next device given the id inherits nothing.
    EXPECT_EQ(store->AddSimulator(DeviceWithChannels(8)), id);
    // The new device reuses the id and has channels 0 to 7, so a leftover alarm of the old one
    // would attach itself here and raise the count above 1.
    EXPECT_EQ(Alarms(*store).size(), 1u);
    std::map<int32_t, CDeviceSourceObj> sources;
    store->GetAllSources(sources);
    EXPECT_EQ(sources.size(), 1u) << "sources stay";
}

TEST(ConfigStore, SetAlarmEnablesDisablesAndKeepsEmptyRecords)
{
    ConfigFixture f;
    auto store = f.NewStore();
    store->SetAlarm(AutoAlarmEntry{1, 2, 5, 0, 3}, false);
    EXPECT_TRUE(Alarms(*store).empty()) << "disabling on a channel without a record";
    // Enabling a type that is already on replaces its whole entry: the second call turns span 5
    // into 9 and reserved 7 into 0. Type 1 is added beside it, which makes two types.
    store->SetAlarm(AutoAlarmEntry{1, 2, 5, 7, 3}, true);
    store->SetAlarm(AutoAlarmEntry{1, 2, 9, 0, 3}, true);
    store->SetAlarm(AutoAlarmEntry{1, 2, 4, 0, 1}, true);
    auto alarms = Alarms(*store);
    ASSERT_EQ(alarms[AlarmKey(1, 2)].types.size(), 2u);
    EXPECT_EQ(alarms[AlarmKey(1, 2)].types[3].span, 9);
    EXPECT_EQ(alarms[AlarmKey(1, 2)].types[3].reserved, 0u);
    // Disabling the last type empties the record but does not delete it. It is still listed and
    // still saved, and goes away only with RemoveChannelAlarms.
    store->SetAlarm(AutoAlarmEntry{1, 2, 0, 0, 3}, false);
    store->SetAlarm(AutoAlarmEntry{1, 2, 0, 0, 1}, false);
    alarms = Alarms(*store);
    ASSERT_EQ(alarms.size(), 1u);
    EXPECT_TRUE(alarms[AlarmKey(1, 2)].types.empty());
    store->Save();
    EXPECT_NE(ReadBytes(f.DataFile()).find("<Alarm simulatorID=\"1\" channelID=\"2\"></Alarm>"), std::string::npos);
    store->RemoveChannelAlarms(1, 2);
    EXPECT_TRUE(Alarms(*store).empty());
}

TEST(ConfigStore, LoadSimulatorSkipsRestartFieldsAndMergesChannels)
{
    ConfigFixture f;
    auto store = f.NewStore();
    CSimulatorDeviceObj stored = DeviceWithChannels(2, 4);
    stored.Name = u"dev";
    stored.Password = u"pw";
    stored.EnableRestart = true;
    stored.RestartIntervalMin = 5;
    const int id = store->AddSimulator(stored);
    CSimulatorDeviceObj record;
    // Only the id selects what is loaded. The other values set here show which fields the load
    // overwrites and which it leaves to the caller.
    record.id = id;
    record.RestartIntervalMax = 77;
    record.channels[5] = ChannelInfo{5, 9, 0, u"mine"};
    store->LoadSimulator(record);
    EXPECT_EQ(record.Name, u"dev");
    EXPECT_EQ(record.Password, u"pw");
    EXPECT_FALSE(record.EnableRestart);
    // The stored 5 is not copied, so the record keeps its own 0, just as it keeps its own maximum
    // of 77.
    EXPECT_EQ(record.RestartIntervalMin, 0);
    EXPECT_EQ(record.RestartIntervalMax, 77);
    // Stored channels 0 and 1 are added to the caller's channel 5, so a caller that wants just the
    // stored ones must pass an empty map.
    EXPECT_EQ(record.channels.size(), 3u);
    EXPECT_EQ(record.channels[1].avsourceID, 4);
    CSimulatorDeviceObj missing;
    missing.id = 99;
    missing.Name = u"unchanged";
    store->LoadSimulator(missing);
    EXPECT_EQ(missing.Name, u"unchanged");
}

TEST(ConfigStore, WhichOperationsSave)
{
    ConfigFixture f;
    auto store = f.NewStore();
    // Creates the file before the first row, so that each row is judged by a replacement and not
    // by a first creation.
    store->Save();
    struct Row {
        const char* operation;
        std::function<void()> run;
        bool saves;
    };
    CDeviceSourceObj probe;
    // The rows share one store and run in this order. The first adds source 0 and the third device
    // 0, which later rows look up, and the removals come last. Moving a row can turn a found case
    // into a missing one.
    const std::vector<Row> rows = {
        {"AddFileSource", [&] { store->AddFileSource(u"a", u"/a", false); }, true},
        {"AddDeviceSource", [&] { store->AddDeviceSource(DeviceSource(u"h", 1, 1)); }, true},
        {"AddSimulator", [&] { store->AddSimulator(DeviceWithChannels(2)); }, false},
        {"SetAlarm", [&] { EnableAlarm(*store, 0, 0, 1); }, false},
        {"RemoveChannelAlarms", [&] { store->RemoveChannelAlarms(0, 0); }, false},
        {"GetSourceInfo found", [&] { AVSourceInfo i; store->GetSourceInfo(i, 0); }, true},
        {"GetSourceInfo missing", [&] { AVSourceInfo i; store->GetSourceInfo(i, 42); }, false},
        {"LoadSource", [&] { probe.id = 0; store->LoadSource(probe); }, false},
        {"LoadSourceAndSave", [&] { probe.id = 0; store->LoadSourceAndSave(probe); }, true},
        {"UpdateSource found", [&] { probe.id = 0; store->UpdateSource(probe); }, true},
        {"UpdateSource missing", [&] { CDeviceSourceObj r; r.id = 42; r.type = 1; store->UpdateSource(r); }, false},
        {"UpdateSimulator found", [&] { store->UpdateSimulator(DeviceWithChannels(2)); }, true},
        {"UpdateSimulator missing", [&] { auto d = DeviceWithChannels(1); d.id = 42; store->UpdateSimulator(d); }, false},
        {"getters", [&] {
             std::map<int32_t, CDeviceSourceObj> s; store->GetAllSources(s);
             std::map<int32_t, CSimulatorDeviceObj> d; store->GetAllSimulators(d);
             std::map<int32_t, AVSourceInfo> l; store->GetSourceInfoList(l);
             Alarms(*store);
             CSimulatorDeviceObj r; store->LoadSimulator(r);
         }, false},
        {"RemoveSimulator", [&] { store->RemoveSimulator(0); }, false},
        {"RemoveSource missing", [&] { store->RemoveSource(42); }, false},
        {"RemoveSource found", [&] { store->RemoveSource(0); }, true},
    };
    for (const Row& row : rows) {
        // Read afresh for each row. The file system may reuse a number freed by an earlier save,
        // so only the readings just before and just after one operation can be compared.
        const ino_t before = FileId(f.DataFile());
        row.run();
        EXPECT_EQ(FileId(f.DataFile()) != before, row.saves) << row.operation;
    }
}
