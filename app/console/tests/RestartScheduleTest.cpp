/*
 * Pins down the random restart intervals and the timer table that fires them. The generator tests
 * fix its sequence and range, because the interval rule builds on single draws. The schedule tests
 * read time from a variable through the injected clock, so they step to the exact millisecond
 * without sleeping.
 */
#include "app/console/CRestartRandom.h"
#include "app/console/CRestartSchedule.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

// A new generator starts at the same point each time, so its first draws can be compared with
// constants.
TEST(RestartRandom, DrawsTheUnseededRuntimeSequence)
{
    CRestartRandom random;
    EXPECT_EQ(random.Next(), 41);
    EXPECT_EQ(random.Next(), 18467);
    EXPECT_EQ(random.Next(), 6334);
    int highest = 0;
    // With this many draws the top of the range is reached, which proves both the limit and that
    // it is inclusive.
    for (int i = 0; i < 100000; ++i)
        highest = std::max(highest, random.Next());
    EXPECT_EQ(highest, 32767);
}

// The rule is the minimum plus a draw modulo the spread, so 5 to 8 gives 5, 6 or 7. A spread wider
// than the generator's range is reached in part: 100 plus at most 32767.
TEST(RestartRandom, IntervalsFollowTheDrawRule)
{
    struct Case {
        int32_t min, max;
        int64_t low, high;  // every draw within [low, high]
    };
    const Case cases[] = {
        {30, 30, 30, 30},             // min = max: exactly that
        {1, 2, 1, 1},                 // the maximum is never drawn
        {0, 0, 1, 1},                 // under a second counts as one
        {5, 8, 5, 7},
        {100, 40100, 100, 100 + 32767},  // spread capped by the generator's range
        {1, 99999999, 1, 32768},
        {30, 1, 30, 58},              // reversed by hand: [min, min + |spread|)
    };
    for (const Case& c : cases) {
        CRestartRandom random;
        for (int i = 0; i < 2000; ++i) {
            const int64_t s = DrawRestartInterval(c.min, c.max, random);
            ASSERT_GE(s, c.low) << c.min << ".." << c.max;
            ASSERT_LE(s, c.high) << c.min << ".." << c.max;
        }
    }
    CRestartRandom first;
    // The first draw is 41 and the spread is 10, so the interval is 10 + 1 = 11 seconds.
    EXPECT_EQ(DrawRestartInterval(10, 20, first), 10 + 41 % 10);
}

class RestartScheduleTest : public testing::Test {
protected:
    int64_t now = 1000;
    // Captures the fixture, so a test moves the schedule's clock just by changing now, in
    // milliseconds; periods are armed in seconds.
    CRestartSchedule schedule{[this] { return now; }};
};

// Ids are armed out of order to show that the result is sorted by id. At 2000 ms id 0 is due for
// the second time, together with 3 and 7.
TEST_F(RestartScheduleTest, FiresEachIdAtItsPeriodInIdOrder)
{
    schedule.Arm(7, 2);
    schedule.Arm(0, 1);  // id 0 is an id like any other
    schedule.Arm(3, 2);
    EXPECT_EQ(schedule.MsUntilNext(), 1000);
    now += 999;
    EXPECT_TRUE(schedule.TakeDue().empty());
    now += 1;
    EXPECT_EQ(schedule.TakeDue(), std::vector<int>{0});
    now += 1000;
    EXPECT_EQ(schedule.TakeDue(), (std::vector<int>{0, 3, 7}));
    // Id 0 comes next at 3000 ms, before the two-second timers at 4000 ms.
    EXPECT_EQ(schedule.MsUntilNext(), 1000);
}

TEST_F(RestartScheduleTest, AnUnrenewedTimerKeepsItsPeriodWithoutCatchingUp)
{
    schedule.Arm(1, 5);
    now += 60000;  // a long stall: one tick, not twelve
    EXPECT_EQ(schedule.TakeDue(), std::vector<int>{1});
    EXPECT_TRUE(schedule.TakeDue().empty());
    now += 5000;
    EXPECT_EQ(schedule.TakeDue(), std::vector<int>{1});
}

// The second Arm starts the period afresh: 8000 ms after the first one, just 4000 of the new 5000
// ms have passed.
TEST_F(RestartScheduleTest, ReArmRestartsAndKillEnds)
{
    schedule.Arm(1, 5);
    now += 4000;
    schedule.Arm(1, 5);
    now += 4000;
    EXPECT_TRUE(schedule.TakeDue().empty());
    schedule.Kill(1);
    EXPECT_FALSE(schedule.IsArmed(1));
    now += 100000;
    EXPECT_TRUE(schedule.TakeDue().empty());
    EXPECT_FALSE(schedule.MsUntilNext().has_value());
}

// Thirty days are 2,592,000,000 ms, above the signed 32-bit limit of 2,147,483,647, so the
// arithmetic must be done in 64 bits.
TEST_F(RestartScheduleTest, PeriodsBeyondA32BitTimerComeOnTime)
{
    const int64_t thirtyDays = 30LL * 24 * 3600;
    schedule.Arm(2, thirtyDays);
    EXPECT_EQ(schedule.PeriodMs(2), thirtyDays * 1000);
    EXPECT_GT(*schedule.MsUntilNext(), int64_t(INT32_MAX));
    now += thirtyDays * 1000 - 1;
    EXPECT_TRUE(schedule.TakeDue().empty());
    now += 1;
    EXPECT_EQ(schedule.TakeDue(), std::vector<int>{2});
    schedule.Arm(3, 99999999);
    EXPECT_EQ(schedule.PeriodMs(3), 99999999LL * 1000);
}
