#include "app/console/AlarmSpan.h"
#include "app/console/CAlarmTreeTicks.h"

#include <gtest/gtest.h>

#include <string>

namespace {
// "D:cccc" for each device: ticks as 1 and 0.
std::string Show(const CAlarmTreeTicks& t)
{
    std::string out;
    for (size_t d = 0; d < t.DeviceCount(); ++d) {
        out += t.Device(d) ? '1' : '0';
        out += ':';
        for (size_t c = 0; c < t.ChannelCount(d); ++c)
            out += t.Channel(d, c) ? '1' : '0';
        out += ' ';
    }
    return out;
}
}  // namespace

TEST(AlarmTreeTicks, CascadeFollowsTheOperatorsClicks)
{
    const struct {
        std::vector<std::pair<int, int>> clicks;  // (device, channel or -1)
        std::string after;
    } cases[] = {
        {{{0, -1}}, "1:111 0:00 0: "},                    // a device ticks all its channels
        {{{0, -1}, {0, 1}}, "0:101 0:00 0: "},            // unticking one unticks the device
        {{{0, 0}, {0, 1}, {0, 2}}, "0:111 0:00 0: "},     // ticking all never ticks the device
        {{{0, -1}, {0, -1}}, "0:000 0:00 0: "},           // and unticking it clears them
        {{{0, 1}, {0, -1}}, "1:111 0:00 0: "},            // device seen as it was: clear, so tick all
        {{{1, 0}, {1, 0}}, "0:000 0:00 0: "},
        {{{2, -1}}, "0:000 0:00 1: "},                    // a device without channels
        {{{0, 7}, {5, -1}}, "0:000 0:00 0: "},            // out of range: nothing
    };
    for (const auto& c : cases) {
        CAlarmTreeTicks ticks;
        ticks.Reset({3, 2, 0});
        for (auto [device, channel] : c.clicks)
            ticks.Click(size_t(device), channel);
        EXPECT_EQ(Show(ticks), c.after);
    }
    CAlarmTreeTicks ticks;
    ticks.Reset({2});
    ticks.SetChannel(0, 0, true);  // the page's own changes do not cascade
    ticks.SetDevice(0, true);
    EXPECT_EQ(Show(ticks), "1:10 ");
}

TEST(AlarmSpan, SpansBelowOneBecomeFive)
{
    EXPECT_EQ(ReadAlarmSpan(u"0").seconds, 5);
    EXPECT_TRUE(ReadAlarmSpan(u"0").rewrite);
    EXPECT_TRUE(ReadAlarmSpan(u"").rewrite);
    EXPECT_TRUE(ReadAlarmSpan(u"-3").rewrite);
    EXPECT_TRUE(ReadAlarmSpan(u"abc").rewrite);
    EXPECT_EQ(ReadAlarmSpan(u"12").seconds, 12);
    EXPECT_FALSE(ReadAlarmSpan(u"12").rewrite);
}
