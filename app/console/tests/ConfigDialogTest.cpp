/*
 * Drives the device settings dialog's logic without a window, on a real config store in a
 * temporary directory. A test fills the public fields, presses the dialog's actions as method
 * calls, saves, and reads the devices back from the store. Refusals are checked through the
 * recorded messages and the field that should get the focus. Init has to come before the fields
 * are set, since it loads them from defaults or from a stored device.
 */
#include "app/config/CConfigStore.h"
#include "app/console/CConfigSimulatorLogic.h"
#include "app/manager/testing/CRecordingNotifier.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace {

struct ConfigDialog : testing::Test {
    std::filesystem::path dir;
    std::unique_ptr<CConfigStore> store;
    CRecordingNotifier notifier;
    int reloads = 0;
    std::unique_ptr<CConfigSimulatorLogic> dialog;
    int fileSource = -1, deviceSource = -1;

    // The file source goes in before the device source. The tests count on that order: new
    // channels bind to the file source, and choice 1 in the source list is the device.
    void SetUp() override
    {
        char pattern[] = "/tmp/tw-cfg-XXXXXX";
        dir = ::mkdtemp(pattern);
        store = std::make_unique<CConfigStore>(dir, nullptr, dir / "key");
        fileSource = store->AddFileSource(u"clip", u"/data/clip.qvav", false);
        AVSourceInfo dvr;
        dvr.type = 1;
        dvr.Name = u"dvr";
        dvr.DeviceIP = u"127.0.9.1";
        dvr.DevicePort = 37777;
        deviceSource = store->AddDeviceSource(dvr);
        dialog = NewDialog();
    }
    void TearDown() override
    {
        // The dialog was built on the store, so it is destroyed before it.
        dialog.reset();
        store.reset();
        std::filesystem::remove_all(dir);
    }
    std::unique_ptr<CConfigSimulatorLogic> NewDialog()
    {
        return std::make_unique<CConfigSimulatorLogic>(*store, notifier, [this] { ++reloads; });
    }
    std::map<int32_t, CSimulatorDeviceObj> Devices()
    {
        std::map<int32_t, CSimulatorDeviceObj> all;
        store->GetAllSimulators(all);
        return all;
    }
    // Drops the focus result; tests that check it call the dialog's Save themselves.
    bool Save()
    {
        CConfigSimulatorLogic::Field focus;
        return dialog->Save(&focus);
    }
};

}  // namespace

TEST_F(ConfigDialog, DefaultsAddedOnceGiveEightChannelsOnTheFirstSource)
{
    dialog->Init(nullptr, u"192.0.2.7");
    EXPECT_EQ(dialog->fields.name, u"192.0.2.7");
    EXPECT_EQ(dialog->fields.address, u"192.0.2.7");
    EXPECT_TRUE(dialog->channels.empty());  // "8" only counts once add is pressed
    dialog->AddChannels();
    ASSERT_TRUE(Save());
    const auto devices = Devices();
    ASSERT_EQ(devices.size(), 1u);
    const CSimulatorDeviceObj& d = devices.begin()->second;
    EXPECT_EQ(d.DevicePort, 37777);
    ASSERT_EQ(d.channels.size(), 8u);
    EXPECT_EQ(d.channels.at(7).name, u"通道7");
    EXPECT_EQ(d.channels.at(0).avsourceID, fileSource);
    EXPECT_EQ(d.channels.at(0).filter, 0);
    EXPECT_EQ(d.RestartIntervalMin, 1);
    EXPECT_EQ(d.RestartIntervalMax, 30);
    EXPECT_FALSE(d.EnableRestart);
    // The columns are channel number, channel name, source name, source kind and filter.
    EXPECT_EQ(dialog->RowTexts(0), (std::vector<std::u16string>{u"0", u"通道0", u"clip", u"文件", u"无"}));
}

TEST_F(ConfigDialog, PortRangesAndTheirRefusals)
{
    // Both ends of a range must lie within 0 to 65535. 4294967295 is 2^32 - 1 and would turn into
    // -1 in a signed 32-bit number; it is refused like the plain -1.
    const struct {
        std::u16string first, last;
        bool saved;
        std::vector<int> ports;  // of the stored devices
    } cases[] = {
        {u"37777", u"37779", true, {37777, 37778, 37779}},
        {u"37779", u"37777", true, {37777, 37778, 37779}},  // typed in reverse
        {u"abc", u"0", true, {0}},                         // a non-number still reads 0
        {u"-1", u"37777", false, {}},
        {u"37777", u"65536", false, {}},
        {u"4294967295", u"1", false, {}},
    };
    for (const auto& c : cases) {
        // Gives each case an empty store, or devices saved by the case before would show up in the
        // ports. The notifier is not renewed, which is why only its last message is compared.
        TearDown();
        SetUp();
        dialog->Init(nullptr, u"127.0.1.1");
        dialog->fields.firstPort = c.first;
        dialog->fields.lastPort = c.last;
        CConfigSimulatorLogic::Field focus;
        EXPECT_EQ(dialog->Save(&focus), c.saved);
        std::vector<int> ports;
        // The map runs in id order, so this also checks that devices are created from the lowest
        // port up, even when the range was typed in reverse.
        for (const auto& [id, d] : Devices())
            ports.push_back(d.DevicePort);
        EXPECT_EQ(ports, c.ports);
        if (!c.saved) {
            EXPECT_EQ(notifier.Messages().back(), u"端口设置不对");
            EXPECT_NE(focus, CConfigSimulatorLogic::FIELD_NONE);
            EXPECT_EQ(dialog->fields.firstPort, c.first);  // the fields keep their content
        }
    }
}

TEST_F(ConfigDialog, EditingARangeRewritesTheDeviceEndingOnTheHighestPort)
{
    dialog->Init(nullptr, u"127.0.1.1");
    dialog->AddChannels();
    ASSERT_TRUE(Save());
    // Devices() returns a temporary map, so the device is copied out for the second dialog to
    // load.
    SimulatorInfo stored = Devices().begin()->second;
    dialog = NewDialog();
    dialog->Init(&stored, u"");
    dialog->fields.firstPort = u"40002";
    dialog->fields.lastPort = u"40000";
    ASSERT_TRUE(Save());
    const auto devices = Devices();
    ASSERT_EQ(devices.size(), 1u);
    // The edited device keeps its single entry while the range runs from 40000 to 40002, so the
    // last port written stays.
    EXPECT_EQ(devices.begin()->second.DevicePort, 40002);
    // The counter belongs to the fixture and runs on across both dialogs.
    EXPECT_EQ(reloads, 3);
}

TEST_F(ConfigDialog, AccountRoundTripAndAnEmptyUserIsAnOpenDevice)
{
    dialog->Init(nullptr, u"127.0.1.1");
    dialog->fields.userName = u"admin";
    dialog->fields.password = u"s3cret";
    ASSERT_TRUE(Save());
    SimulatorInfo stored = Devices().begin()->second;
    EXPECT_EQ(stored.UserName, u"admin");
    dialog = NewDialog();
    // When a stored device is given, the fields come from it, and the address argument can stay
    // empty.
    dialog->Init(&stored, u"");
    EXPECT_EQ(dialog->fields.userName, u"admin");
    EXPECT_EQ(dialog->fields.password, u"s3cret");
    dialog->fields.name = u"renamed";
    ASSERT_TRUE(Save());  // editing keeps the account
    EXPECT_EQ(Devices().begin()->second.Password, u"s3cret");
    EXPECT_EQ(Devices().begin()->second.Name, u"renamed");
}

TEST_F(ConfigDialog, ChannelsAddDeleteAndRebind)
{
    dialog->Init(nullptr, u"127.0.1.1");
    dialog->fields.channelCount = u"3";
    dialog->AddChannels();
    dialog->fields.channelCount = u"2";
    dialog->AddChannels();
    // Adding appends: 3 and then 2 channels give 5, numbered 0 to 4.
    ASSERT_EQ(dialog->channels.size(), 5u);
    EXPECT_EQ(dialog->channels[4].id, 4);
    // This name is typed to show that it gets lost: deleting channel 1 moves the entry to position
    // 1, where it is renumbered and named anew like the rest.
    dialog->channels[2].name = u"typed";
    dialog->SetTicked(1, true);
    dialog->DeleteTickedChannels();
    ASSERT_EQ(dialog->channels.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(dialog->channels[i].id, i);
        EXPECT_EQ(dialog->channels[i].name, u"通道" + std::u16string(1, char16_t(u'0' + i)));
    }
    EXPECT_FALSE(dialog->sourceEnabled);

    // A channel bound to a deleted source is rebound by a click, its name unchanged.
    dialog->channels[3].avsourceID = 42;
    EXPECT_EQ(dialog->RowTexts(3)[2], u"");
    EXPECT_EQ(dialog->RowTexts(3)[3], u"文件");
    // Source 42 does not exist in the store, so the click binds the channel to the first source.
    dialog->ClickRow(3);
    EXPECT_EQ(dialog->channels[3].avsourceID, fileSource);
    EXPECT_TRUE(dialog->editorEnabled);
    // Choices are positions in the source list, not source ids. Both choices act on the row
    // clicked last.
    dialog->ChooseSource(1);
    dialog->ChooseFilter(1);
    EXPECT_EQ(dialog->RowTexts(3), (std::vector<std::u16string>{u"3", u"通道3", u"dvr", u"DVR", u"时间转换"}));
    dialog->EditChannelName(u"gate");
    EXPECT_EQ(dialog->channels[3].name, u"gate");
    EXPECT_EQ(dialog->channelChoices[3], u"通道3");  // the choice keeps its text until a rebuild

    dialog->fields.channelCount = u"0";
    dialog->AddChannels();
    EXPECT_EQ(notifier.Messages().back(), u"请输入至少一个通道");
}

TEST_F(ConfigDialog, HandEditedNumbersShowAsStoredAndNewOnesFollowTheHighest)
{
    SimulatorInfo stored;
    stored.id = 5;
    stored.RestartIntervalMin = 1;
    stored.RestartIntervalMax = 2;
    // The map keys leave gaps, so position and number differ from the second row on: position 1 is
    // channel 5, position 2 is channel 9.
    stored.channels[0] = ChannelInfo{0, fileSource, 0, u"a"};
    stored.channels[5] = ChannelInfo{5, fileSource, 0, u"b"};
    stored.channels[9] = ChannelInfo{9, fileSource, 1, u"c"};
    dialog->Init(&stored, u"");
    EXPECT_EQ(dialog->RowTexts(1)[0], u"5");
    dialog->fields.channelCount = u"1";
    dialog->AddChannels();
    // One above the highest number, 9 + 1, although only three channels exist.
    EXPECT_EQ(dialog->channels.back().id, 10);
    dialog->ClickRow(2);  // found by position, not by number
    dialog->EditChannelName(u"renamed");
    EXPECT_EQ(dialog->channels[2].id, 9);
    EXPECT_EQ(dialog->channels[2].name, u"renamed");
    // Renaming leaves the channel's filter as it was stored.
    EXPECT_EQ(dialog->channels[2].filter, 1);
}

TEST_F(ConfigDialog, RestartFieldsAreValidated)
{
    // 30 and 1 are each valid alone and fail only as a pair, so no single field gets the focus. A
    // non-number is refused here, whereas a port reads it as 0.
    const struct {
        std::u16string min, max, message;
        CConfigSimulatorLogic::Field focus;
    } cases[] = {
        {u"30", u"1", u"重启间隔设置不对", CConfigSimulatorLogic::FIELD_NONE},
        {u"0", u"30", u"Please enter an integer between 1 and 99999999.", CConfigSimulatorLogic::FIELD_RESTART_MIN},
        {u"1", u"x", u"Please enter an integer.", CConfigSimulatorLogic::FIELD_RESTART_MAX},
    };
    for (const auto& c : cases) {
        dialog->Init(nullptr, u"127.0.1.1");
        dialog->AddChannels();
        dialog->fields.restartMin = c.min;
        dialog->fields.restartMax = c.max;
        CConfigSimulatorLogic::Field focus;
        EXPECT_FALSE(dialog->Save(&focus));
        EXPECT_EQ(notifier.Messages().back(), c.message);
        EXPECT_EQ(focus, c.focus);
        // The same dialog is initialised again in each case. A count of 8 rather than 16 or 24
        // shows that Init drops the earlier channels.
        EXPECT_EQ(dialog->channels.size(), 8u);  // channels kept
    }
    EXPECT_TRUE(Devices().empty());
}

TEST_F(ConfigDialog, WithoutSourcesChannelsGetNone)
{
    // Both sources go before Init runs, so the dialog finds an empty source list.
    store->RemoveSource(fileSource);
    store->RemoveSource(deviceSource);
    dialog->Init(nullptr, u"127.0.1.1");
    dialog->AddChannels();
    // -1 stands for no source. The row then has an empty source name but still shows the file
    // kind.
    EXPECT_EQ(dialog->channels[0].avsourceID, -1);
    EXPECT_EQ(dialog->RowTexts(0)[2], u"");
    EXPECT_EQ(dialog->RowTexts(0)[3], u"文件");
}
