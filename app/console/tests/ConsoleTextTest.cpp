/*
 * Checks the console's small text helpers one by one: login error texts, UTF-8 conversion, names
 * cut from fixed-size records, the display check, the stderr notifier and the device state texts.
 * The environment, the output line and the channel status query are passed in as callables, so the
 * tests touch neither the real environment nor stderr.
 */
#include "app/console/CStderrNotifier.h"
#include "app/console/DeviceStateText.h"
#include "app/console/DisplayCheck.h"
#include "app/console/LoginErrorText.h"
#include "app/console/Utf8Text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

TEST(LoginErrorText, GivesTheDevicesTextsAndNothingElse)
{
    EXPECT_EQ(GetLoginErrorText(1), u"密码不正确");
    // This text and the next end with a space, which is part of the comparison.
    EXPECT_EQ(GetLoginErrorText(5), u"帐号已被锁定 ");
    EXPECT_EQ(GetLoginErrorText(6), u"帐号被列为黑名单 ");
    EXPECT_EQ(GetLoginErrorText(7), u"资源不足，系统忙");
    EXPECT_EQ(GetLoginErrorText(10), u"超过最大用户连接数");
    for (int code : {0, -1, 11, 255})
        EXPECT_EQ(GetLoginErrorText(code), u"") << code;
}

TEST(Utf8Text, BadBytesBecomeReplacementCharacters)
{
    EXPECT_EQ(Utf8ToU16("通道0"), u"通道0");
    EXPECT_EQ(Utf8ToU16("\xF0\x9F\x93\xB7"), u"\U0001F4F7");
    // The literal is split because a hex escape takes all hex digits that follow, and b is one.
    EXPECT_EQ(Utf8ToU16("a\xFF" "b"), u"a\uFFFDb");
    // Each byte of a broken sequence gives its own U+FFFD: two here, three for the surrogate
    // below.
    EXPECT_EQ(Utf8ToU16("\xE9\x80"), u"\uFFFD\uFFFD");          // cut short
    EXPECT_EQ(Utf8ToU16("\xC0\xAF"), u"\uFFFD\uFFFD");          // over-long
    EXPECT_EQ(Utf8ToU16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");  // a surrogate
    EXPECT_EQ(U16ToUtf8(u"通道\U0001F4F7"), "通道\xF0\x9F\x93\xB7");
    // A lone surrogate has no UTF-8 form and becomes U+FFFD, which is EF BF BD.
    EXPECT_EQ(U16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(Utf8Text, ANameInARecordEndsAtItsNulOrTheRecord)
{
    std::vector<uint8_t> entry(340, 0);
    std::memcpy(entry.data() + 4, "Gate", 4);
    EXPECT_EQ(NameInRecord(entry.data(), entry.size(), 4), u"Gate");
    // No NUL up to the end of the 340-byte entry: the name stops there.
    std::fill(entry.begin() + 4, entry.end(), 'x');
    EXPECT_EQ(NameInRecord(entry.data(), entry.size(), 4), std::u16string(336, u'x'));
    // A record shorter than the name's offset gives an empty name, as does a null record of size
    // 0.
    EXPECT_EQ(NameInRecord(entry.data(), 3, 4), u"");
    EXPECT_EQ(NameInRecord(nullptr, 0, 4), u"");
}

TEST(DisplayCheck, AnyOfTheThreeVariablesWillDo)
{
    const std::vector<std::map<std::string, std::string>> withDisplay = {
        {{"DISPLAY", ":0"}}, {{"WAYLAND_DISPLAY", "wayland-0"}}, {{"QT_QPA_PLATFORM", "offscreen"}}};
    for (const auto& env : withDisplay) {
        // The lookup answers like getenv, with null for an unset variable.
        EXPECT_TRUE(HasDisplay([&](const char* name) {
            auto it = env.find(name);
            return it == env.end() ? nullptr : it->second.c_str();
        }));
    }
    // A variable that is set but empty does not count as a display.
    const std::map<std::string, std::string> none = {{"DISPLAY", ""}, {"HOME", "/root"}};
    EXPECT_FALSE(HasDisplay([&](const char* name) {
        auto it = none.find(name);
        return it == none.end() ? nullptr : it->second.c_str();
    }));
}

TEST(StderrNotifier, WritesOneLineAndTheFootprintCopy)
{
    std::vector<std::string> lines;
    CStderrNotifier notifier([&](const std::string& line) { lines.push_back(line); });
    notifier.ShowMessage(u"请选择需要启动的设备.");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Tarnwick: 请选择需要启动的设备.");
}

TEST(DeviceStateText, StateTable)
{
    // Counts how often the status callback runs, so the test sees when the lookup is made as well
    // as its result.
    int asked = 0;
    auto failed = [&](bool answer) {
        return [&asked, answer] {
            ++asked;
            return answer;
        };
    };
    EXPECT_EQ(DeviceStateText(0, failed(false)), u"已停止");
    EXPECT_EQ(DeviceStateText(1, failed(false)), u"正在启动...");
    EXPECT_EQ(DeviceStateText(4, failed(true)), u"启动失败");
    EXPECT_EQ(asked, 0);  // only state 3 reads the channel statuses
    EXPECT_EQ(DeviceStateText(3, failed(false)), u"已经启动");
    EXPECT_EQ(DeviceStateText(3, failed(true)), u"已经启动，但部分通道启动失败");
    EXPECT_EQ(asked, 2);
    // Other states give no text at all, which differs from an empty one.
    for (int other : {2, 5, 7, -1})
        EXPECT_FALSE(DeviceStateText(other, failed(true)).has_value()) << other;
}
