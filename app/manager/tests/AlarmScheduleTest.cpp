/*
 * Drives an alarm schedule tick by tick and compares the raises, written as strings, with exact
 * lists. ScheduleClock passes the schedule two callbacks: one answers whether a simulator runs,
 * the other records what is raised. Its tick number continues from one Run to the next, as the
 * schedule's own time does, so the expected numbers count from the start of the test. A test
 * changes the running set between runs to stop or start devices.
 */
#include "app/manager/CAlarmSchedule.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

constexpr int kMotion = 2;
constexpr int kVideoLoss = 3;

using Raises = std::vector<std::string>;

// Manual ticks over a set of running simulators; each raise reads "tick:sim:type:channels".
class ScheduleClock {
public:
    explicit ScheduleClock(CAlarmSchedule& schedule) : schedule_(schedule) {}

    // Returns only the raises of this call, while the tick number keeps counting: Run(2) followed
    // by Run(1) reports the last one as tick 3.
    Raises Run(int ticks)
    {
        Raises raised;
        for (int i = 0; i < ticks; ++i) {
            ++tick_;
            // Lookups are counted so a test can tell one question per simulator from one per task.
            schedule_.Tick([this](int sim) { ++lookups; return running.count(sim) > 0; },
                           [&](int sim, int type, const std::vector<int>& channels) {
                               std::string r = std::to_string(tick_) + ":" + std::to_string(sim) + ":" +
                                               std::to_string(type) + ":";
                               for (size_t c = 0; c < channels.size(); ++c)
                                   r += (c ? "," : "") + std::to_string(channels[c]);
                               raised.push_back(r);
                           });
        }
        return raised;
    }

    std::set<int> running;
    int lookups = 0;

private:
    CAlarmSchedule& schedule_;
    int tick_ = 0;
};

TEST(AlarmSchedule, ASpanOfFiveRaisesAtTheFirstTickAndEveryFifthAfter)
{
    CAlarmSchedule schedule;
    ScheduleClock clock(schedule);
    clock.running = {7};
    schedule.AddTask(7, 1, 5, kMotion);
    // With a span of 5 the raises fall on ticks 1, 6 and 11; the next, 16, lies beyond the 12
    // ticks run.
    EXPECT_EQ(clock.Run(12), (Raises{"1:7:2:1", "6:7:2:1", "11:7:2:1"}));
    EXPECT_EQ(schedule.Seconds(), 12u);
}

TEST(AlarmSchedule, ASpanOfZeroRaisesAtEveryTick)
{
    CAlarmSchedule schedule;
    ScheduleClock clock(schedule);
    clock.running = {1};
    schedule.AddTask(1, 0, 0, kMotion);
    EXPECT_EQ(clock.Run(3), (Raises{"1:1:2:0", "2:1:2:0", "3:1:2:0"}));
}

TEST(AlarmSchedule, DueChannelsOfOneDeviceAndTypeGoOutInOneAscendingCall)
{
    CAlarmSchedule schedule;
    ScheduleClock clock(schedule);
    clock.running = {1, 2};
    schedule.AddTask(1, 3, 5, kMotion);
    schedule.AddTask(1, 0, 5, kMotion);
    schedule.AddTask(1, 0, 5, kVideoLoss);
    schedule.AddTask(2, 1, 5, kMotion);
    // Channel 3 was added before channel 0 but comes out after it. Another type or another
    // simulator gets a call of its own, hence three raises for four tasks.
    EXPECT_EQ(clock.Run(1), (Raises{"1:1:2:0,3", "1:1:3:0", "1:2:2:1"}));
}

TEST(AlarmSchedule, AStoppedDeviceKeepsItsTasksDueAndTheirPhase)
{
    CAlarmSchedule schedule;
    ScheduleClock clock(schedule);
    schedule.AddTask(1, 0, 5, kMotion);
    schedule.AddTask(1, 1, 5, kMotion);
    EXPECT_EQ(clock.Run(2), Raises{});
    EXPECT_EQ(clock.lookups, 2); // one per tick for the simulator, not one per task
    clock.running = {1};
    EXPECT_EQ(clock.Run(1), (Raises{"3:1:2:0,1"})); // never raised: at its first running tick
    clock.running = {};
    // These are ticks 4 to 10. The raise at tick 3 makes the tasks due again from tick 8, but the
    // device is stopped then, so they wait for tick 11.
    EXPECT_EQ(clock.Run(7), Raises{});
    clock.running = {1};
    EXPECT_EQ(clock.Run(1), (Raises{"11:1:2:0,1"})); // its span passed while stopped
    EXPECT_EQ(schedule.Tasks()[0].lastFired, 11u);
}

TEST(AlarmSchedule, AddingAnExistingKeyChangesOnlyTheSpan)
{
    CAlarmSchedule schedule;
    ScheduleClock clock(schedule);
    clock.running = {1};
    schedule.AddTask(1, 0, 5, kMotion);
    EXPECT_EQ(clock.Run(2), (Raises{"1:1:2:0"}));
    schedule.AddTask(1, 0, 3, kMotion);
    // Ticks 3 to 5. The raise at tick 1 still counts, so the new span makes the task due at 1 + 3
    // = 4; the old span would have given 6, and a fresh task would have raised at 3.
    EXPECT_EQ(clock.Run(3), (Raises{"4:1:2:0"}));
    ASSERT_EQ(schedule.Tasks().size(), 1u);
    EXPECT_EQ(schedule.Tasks()[0].span, 3);
}

TEST(AlarmSchedule, AReplaceMakesEveryTaskNeverRaised)
{
    CAlarmSchedule schedule;
    ScheduleClock clock(schedule);
    clock.running = {1};
    schedule.AddTask(1, 0, 5, kMotion);
    schedule.AddTask(2, 0, 5, kMotion);
    EXPECT_EQ(clock.Run(2), (Raises{"1:1:2:0"}));
    schedule.Replace({AlarmTask{1, 0, 5, 1, kMotion}}); // the stored set lost simulator 2
    // The task had raised at tick 1 with a span of 5, so without the replace it would stay quiet
    // until tick 6.
    EXPECT_EQ(clock.Run(1), (Raises{"3:1:2:0"}));
    ASSERT_EQ(schedule.Tasks().size(), 1u);
    EXPECT_EQ(schedule.Tasks()[0].simulatorID, 1);
}

TEST(AlarmSchedule, RemovingAChannelTakesEveryTypeOfThatChannelOnly)
{
    CAlarmSchedule schedule;
    for (int type : {1, 2, 3, 4, 6, 7, 14})
        schedule.AddTask(1, 2, 5, type);
    schedule.AddTask(1, 1, 5, kMotion);
    schedule.AddTask(1, 3, 5, kMotion);
    schedule.AddTask(2, 2, 5, kMotion);
    // Takes all seven types of channel 2 on simulator 1, but neither its channels 1 and 3 nor
    // channel 2 of simulator 2.
    schedule.RemoveChannelTasks(1, 2);
    schedule.RemoveTask(1, 3, kMotion);
    schedule.RemoveTask(1, 3, kVideoLoss); // no such task
    std::vector<std::pair<int, int>> left;
    for (const AlarmTask& t : schedule.Tasks())
        left.emplace_back(t.simulatorID, t.channelID);
    EXPECT_EQ(left, (std::vector<std::pair<int, int>>{{1, 1}, {2, 2}}));
}

TEST(AlarmSchedule, TasksAddedTogetherOrReplacedInAnyOrderKeepOneTaskPerKeyInKeyOrder)
{
    using Key = std::tuple<int, int, int, int>; // simulator, channel, type, span
    auto keys = [](const std::vector<AlarmTask>& tasks) {
        std::vector<Key> out;
        for (const AlarmTask& t : tasks)
            out.emplace_back(t.simulatorID, t.channelID, t.alarmType, t.span);
        return out;
    };
    const std::vector<AlarmTask> given = {
        {3, 0, 5, 0, kMotion}, {1, 2, 5, 0, kMotion}, {1, 0, 4, 0, kVideoLoss},
        {3, 0, 9, 0, kMotion}, // the same key again: its last span counts
        {1, 0, 5, 0, kMotion}, {2, 7, 1, 0, kMotion},
    };
    // The order is simulator, then channel, then type: motion (2) precedes video loss (3) on
    // channel 0 although it was given later. Six entries make five tasks, and simulator 3 keeps
    // the span of 9.
    const std::vector<Key> expected = {{1, 0, kMotion, 5}, {1, 0, kVideoLoss, 4}, {1, 2, kMotion, 5},
                                       {2, 7, kMotion, 1}, {3, 0, kMotion, 9}};
    CAlarmSchedule added;
    added.AddTasks(given);
    EXPECT_EQ(keys(added.Tasks()), expected);
    CAlarmSchedule replaced;
    replaced.Replace(given);
    EXPECT_EQ(keys(replaced.Tasks()), expected);
    CAlarmSchedule oneByOne;
    for (const AlarmTask& t : given)
        oneByOne.AddTask(t.simulatorID, t.channelID, t.span, t.alarmType);
    EXPECT_EQ(keys(oneByOne.Tasks()), expected);

    // A batch on top of raised tasks: the existing key keeps its phase, the new one is due.
    ScheduleClock clock(added);
    clock.running = {1};
    EXPECT_EQ(clock.Run(1), (Raises{"1:1:2:0,2", "1:1:3:0"}));
    added.AddTasks({{1, 2, 5, 0, kMotion}, {1, 1, 5, 0, kMotion}});
    // Channel 2 was raised at tick 1 and is not due before tick 6, so only the new channel 1 goes
    // out at tick 2.
    EXPECT_EQ(clock.Run(1), (Raises{"2:1:2:1"}));
    EXPECT_EQ(added.Tasks().size(), 6u);
}

} // namespace
