/*
 * Runs the channel fetch against the scripted device and checks the rows, captions, log lines and
 * logouts it reports. The device's channel count and protocol flag decide between one query for
 * all names and a query per channel, and the tests tell the two apart by the row names and the
 * text query counter. The last test leaves the device out and takes the add-channels logic through
 * its busy state, from opening to a worker that could not start.
 */
#include "app/console/CAddDvrChannelsLogic.h"
#include "app/console/CChannelFetch.h"
#include "app/manager/testing/CRecordingNotifier.h"
#include "app/console/tests/CScriptedChannelSdk.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

std::vector<std::string> Names(int count)
{
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i)
        names.push_back("通道" + std::to_string(i));
    return names;
}

struct FetchFixture : testing::Test {
    CScriptedChannelSdk sdk;
    CRecordingFetchEvents events;
    // The password equals the scripted device's default, so a login succeeds until a test changes
    // one of them.
    ChannelFetchLogin login{u"127.0.3.1", 37777, u"vezod", u"vezod"};

    // Each call builds a new fetch, but the device and the recorded events carry over. A test that
    // fetches twice resets the events in between.
    void Fetch()
    {
        CChannelFetch fetch(sdk, events);
        fetch.Run(login);
    }
    size_t LogCount(const std::string& part) const
    {
        return std::count_if(events.logs.begin(), events.logs.end(),
                             [&](const std::string& l) { return l.find(part) != std::string::npos; });
    }
};

}  // namespace

TEST_F(FetchFixture, EightChannelsComeFromOneQueryNamedByAddressAndNumber)
{
    sdk.names = Names(8);
    Fetch();
    ASSERT_EQ(events.rows.size(), 8u);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(events.rows[i].channel, i);
        // Builds a one-character suffix, which works for channels 0 to 9. Names from the single
        // query carry the address without the port.
        EXPECT_EQ(events.rows[i].name, u"127.0.3.1_" + std::u16string(1, char16_t(u'0' + i)));
    }
    EXPECT_EQ(events.rows[3].channelName, u"通道3");
    EXPECT_EQ(sdk.textQueries, 0);
    EXPECT_EQ(events.captions, (std::vector<std::u16string>{u"正在登陆...", u"成功登陆"}));
    EXPECT_EQ(events.logs.front(), "使用普通协议，设备IP：127.0.3.1");
    EXPECT_EQ(LogCount("设备 127.0.3.1 共有8个通道"), 1u);
    EXPECT_EQ(events.logs.back(), "登出设备127.0.3.1成功");
    EXPECT_EQ(sdk.logouts, 1);
    EXPECT_EQ(events.finished, 1);
}

TEST_F(FetchFixture, ManyChannelsOrJsonAreFetchedOneByOneUpTo32)
{
    // With 40 channels the first 32 give rows and the other 8 give one log line each. 32 is still
    // fetched whole, and 4 channels on a JSON device go one by one despite the small count.
    const struct {
        int count;
        bool json;
        size_t rows;
        size_t over32Logs;
    } cases[] = {{40, false, 32, 8}, {32, false, 32, 0}, {4, true, 4, 0}, {31, false, 31, 0}};
    for (const auto& c : cases) {
        sdk = CScriptedChannelSdk();
        events = CRecordingFetchEvents();
        sdk.names = Names(c.count);
        sdk.json = c.json;
        Fetch();
        EXPECT_EQ(events.rows.size(), c.rows) << c.count;
        EXPECT_EQ(LogCount("通道数大于32"), c.over32Logs) << c.count;
        if (c.count >= 32 || c.json) {
            // Names from the per-channel path include the port, unlike those from the single
            // query.
            EXPECT_EQ(events.rows[1].name, u"127.0.3.1:37777_1");
            EXPECT_EQ(events.rows[1].channelName, u"通道1");
            EXPECT_EQ(LogCount("使用JSON协议"), c.json ? 1u : 0u);
        }
    }
}

TEST_F(FetchFixture, AFailingChannelLeavesAGapAndTheOthersGoOn)
{
    sdk.names = Names(4);
    sdk.json = true;
    sdk.failingChannels = {1};
    Fetch();
    ASSERT_EQ(events.rows.size(), 3u);
    // The second row holds channel 2: rows keep the device's channel number and are not renumbered
    // around the failed one.
    EXPECT_EQ(events.rows[1].channel, 2);
    EXPECT_EQ(LogCount("设备127.0.3.1，通道1:获取通道信息失败"), 1u);
}

TEST_F(FetchFixture, FailuresEndTheFetchWithALogLineAndALogout)
{
    sdk.names = Names(8);
    sdk.deviceInfoFails = true;
    Fetch();
    EXPECT_TRUE(events.rows.empty());
    EXPECT_EQ(LogCount("获取设备127.0.3.1系统信息失败"), 1u);
    EXPECT_EQ(sdk.logouts, 1);

    events = CRecordingFetchEvents();
    sdk.deviceInfoFails = false;
    sdk.allNamesFail = true;
    // A failed protocol query does not end the fetch. It falls back to the normal protocol and
    // logs that, then fails on the names.
    sdk.protocolFails = true;
    Fetch();
    EXPECT_TRUE(events.rows.empty());
    EXPECT_EQ(LogCount("获取设备127.0.3.1通道信息失败"), 1u);
    EXPECT_EQ(LogCount("设备使用普通协议"), 1u);

    events = CRecordingFetchEvents();
    sdk = CScriptedChannelSdk();
    Fetch();  // a device with no channels
    EXPECT_TRUE(events.rows.empty());
    EXPECT_EQ(events.finished, 1);
}

TEST_F(FetchFixture, AWrongPasswordShowsTheLoginTextAndRestoresTheCaption)
{
    sdk.names = Names(8);
    login.password = u"wrong";
    Fetch();
    EXPECT_EQ(events.failures, std::vector<std::u16string>{u"密码不正确"});
    EXPECT_EQ(events.captions.back(), u"获取通道");
    EXPECT_TRUE(events.rows.empty());
    EXPECT_TRUE(events.logs.empty());
    // No session was opened, so there is nothing to log out of.
    EXPECT_EQ(sdk.logouts, 0);
    EXPECT_EQ(events.finished, 1);
}

TEST_F(FetchFixture, UnterminatedNamesEndAtTheirEntryOrRecord)
{
    sdk.names = Names(3);
    sdk.unterminatedNames = true;
    Fetch();
    ASSERT_EQ(events.rows.size(), 3u);
    // 336 is the 340-byte entry less the 4 bytes before the name.
    EXPECT_EQ(events.rows[0].channelName, std::u16string(336, u'n'));
    sdk.json = true;
    events = CRecordingFetchEvents();
    Fetch();
    ASSERT_EQ(events.rows.size(), 3u);
    // Here the limit is the 1572-byte record: less its 4 leading bytes, 1568 remain.
    EXPECT_EQ(events.rows[2].channelName, std::u16string(1568, u'n'));
}

TEST(AddDvrChannelsLogic, RefusesWhileBusyAndKeepsOnlyTickedRows)
{
    CRecordingNotifier notifier;
    CAddDvrChannelsLogic logic(notifier);
    EXPECT_TRUE(logic.Accept({}));  // add right after opening: OK, nothing to add
    EXPECT_TRUE(logic.Result().empty());

    ASSERT_TRUE(logic.BeginFetch());
    EXPECT_FALSE(logic.BeginFetch());  // double press
    EXPECT_FALSE(logic.MaySelectAll());
    EXPECT_FALSE(logic.MayClose());    // Esc, Cancel, close box
    EXPECT_FALSE(logic.Accept({0}));
    // One message per refusal, in call order: the second fetch and select-all share the first
    // text, closing and accepting share the other.
    EXPECT_EQ(notifier.Messages(), (std::vector<std::u16string>{u"系统正在获取通道列表，请稍后。", u"系统正在获取通道列表，请稍后。",
                                                           u"系统正在获取通道列表，请稍后关闭。",
                                                           u"系统正在获取通道列表，请稍后关闭。"}));
    for (int c : {0, 2, 3})
        logic.AddRow({c, u"n", u"c"});
    logic.FinishFetch();
    // Ticks are channel numbers, not row positions: with channels 0, 2 and 3 listed, 3 names the
    // third row.
    EXPECT_TRUE(logic.Accept({0, 3}));
    ASSERT_EQ(logic.Result().size(), 2u);
    EXPECT_EQ(logic.Result().begin()->first, 0);
    EXPECT_EQ(logic.Result().rbegin()->first, 3);

    // A new fetch starts from an empty result; a worker that cannot start clears busy.
    ASSERT_TRUE(logic.BeginFetch());
    EXPECT_TRUE(logic.Result().empty());
    logic.FetchNotStarted();
    EXPECT_FALSE(logic.Busy());
    EXPECT_EQ(notifier.Messages().back(), u"资源不足，系统忙");
}
