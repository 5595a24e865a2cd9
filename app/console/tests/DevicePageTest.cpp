/*
 * Tests the device list page with a real store in a temporary directory, a fake simulator control
 * and a clock that moves when a test says so. Refresh loads the stored devices as rows, ticks
 * choose the rows that Start, Stop and Delete act on, and state reports change the row texts.
 * Restart cycling joins the clock, the schedule and the page: Start arms a device's timer, and
 * each tick stops a running device or starts a stopped one.
 */
#include "app/config/CConfigStore.h"
#include "app/console/CSimulatorListLogic.h"
#include "app/console/tests/CFakeSimulatorControl.h"
#include "app/manager/testing/CRecordingNotifier.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace {

struct TempDir {
    std::filesystem::path path;
    TempDir()
    {
        char pattern[] = "/tmp/tw-console-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
};

struct DevicePage : testing::Test {
    // Members are built in this order and destroyed in reverse: the directory exists before the
    // store opens in it and is removed after the store is gone. The page comes last because it is
    // built from all the others.
    TempDir dir;
    CConfigStore store{dir.path, nullptr, dir.path / "key"};
    CFakeSimulatorControl manager;
    CRecordingNotifier notifier;
    CRecordingDeviceView view;
    // Milliseconds. The schedule reads this through its lambda, so changing it is enough to move
    // time.
    int64_t now = 0;
    CRestartSchedule schedule{[this] { return now; }};
    CRestartRandom random;
    CSimulatorListLogic page{manager, store, notifier, view, schedule, random};

    // Returns the store's id, which counts up from 0 in an empty store. The restart intervals are
    // in seconds.
    int AddDevice(int channels, bool restart = false, int min = 1, int max = 30)
    {
        CSimulatorDeviceObj d;
        d.Name = u"dev";
        d.DeviceIP = u"127.0.1.1";
        d.DevicePort = 37777;
        for (int c = 0; c < channels; ++c)
            d.channels[c] = ChannelInfo{c, 0, 0, u"c"};
        d.EnableRestart = restart;
        d.RestartIntervalMin = min;
        d.RestartIntervalMax = max;
        return store.AddSimulator(d);
    }
    std::vector<std::u16string> Messages() { return notifier.Messages(); }
    // Fires the timer handler once, however far the clock jumps.
    void Advance(int64_t ms)
    {
        now += ms;
        page.OnRestartTimer();
    }
};

}  // namespace

TEST_F(DevicePage, StateReportsSetTheRowText)
{
    for (int i = 0; i < 3; ++i)
        AddDevice(4);
    page.Refresh();
    manager.failedChannels = {2};
    // The cases build on each other. State 7 has no text, so device 1 keeps the failure text from
    // the case before it. Device 9 was never added and has no row.
    const struct {
        int id, state;
        std::u16string text;
    } cases[] = {
        {0, 1, u"正在启动..."}, {0, 3, u"已经启动"}, {2, 3, u"已经启动，但部分通道启动失败"},
        {1, 4, u"启动失败"},    {1, 7, u"启动失败"}, {0, 0, u"已停止"},
        {9, 3, u"<no row>"},
    };
    for (const auto& c : cases) {
        page.OnStates({{c.id, c.state}});
        EXPECT_EQ(view.State(c.id), c.text) << c.id << " " << c.state;
    }
}

TEST_F(DevicePage, StartStopDeleteAndDoubleClickSayWhatIsWrong)
{
    AddDevice(4);
    AddDevice(4);
    page.Refresh();
    EXPECT_EQ(view.State(0), u"已停止");

    page.Start();
    EXPECT_EQ(Messages().back(), u"请选择需要启动的设备.");
    view.Tick({0});
    page.Start();
    EXPECT_EQ(manager.starts, (std::vector<std::vector<int32_t>>{{0}}));
    EXPECT_EQ(view.State(0), u"正在启动...");
    page.Start();
    EXPECT_EQ(Messages().back(), u"您选择的设备已经启动.");
    manager.refuseStarts = true;
    // Device 0 is already running and device 1 is not, so the refused start concerns device 1.
    view.Tick({0, 1});
    page.Start();
    EXPECT_EQ(Messages().back(), u"设备正在启动请稍后.");
    EXPECT_EQ(view.State(1), u"正在启动...");  // kept until the next report

    // A running device opens its status, a stopped one its settings, and an id without a row does
    // nothing.
    EXPECT_EQ(page.OnDoubleClick(0), CSimulatorListLogic::DoubleClick::Status);
    EXPECT_EQ(page.OnDoubleClick(1), CSimulatorListLogic::DoubleClick::Edit);
    EXPECT_EQ(page.OnDoubleClick(7), CSimulatorListLogic::DoubleClick::Nothing);

    // While a start runs, every action is refused with one message and changes nothing.
    manager.starting = true;
    const size_t before = Messages().size();
    page.Start();
    page.Stop();
    page.Delete();
    EXPECT_FALSE(page.MayAddDevice());
    EXPECT_EQ(page.OnDoubleClick(0), CSimulatorListLogic::DoubleClick::Nothing);
    const auto all = Messages();
    // Start, Stop, Delete, the add check and the double click each add one message.
    ASSERT_EQ(all.size(), before + 5);
    for (size_t i = before; i < all.size(); ++i)
        EXPECT_EQ(all[i], u"正在启动设备请稍后.");
    EXPECT_TRUE(manager.stops.empty());
    manager.starting = false;

    page.Stop();
    // Both ticked ids are passed on, including device 1, whose start was refused.
    EXPECT_EQ(manager.stops.back(), (std::vector<int32_t>{0, 1}));
    EXPECT_TRUE(Messages().size() == before + 5);  // Stop says nothing

    // Replaces the earlier ticks, so device 0 survives the delete.
    view.Tick({1});
    page.Delete();
    EXPECT_EQ(view.rows.size(), 1u);
    EXPECT_EQ(manager.reloads, 1);
    std::map<int32_t, CSimulatorDeviceObj> left;
    store.GetAllSimulators(left);
    EXPECT_EQ(left.count(1), 0u);
}

TEST_F(DevicePage, RestartCycleTable)
{
    // The first period is min + draw % (max - min), or min itself when both are equal. For 100 and
    // 40100 that is 100 + 41 = 141 seconds; for 1 and 2 the remainder is 0, leaving 1. 2592000
    // seconds are 2592000000 ms, above the signed 32-bit limit of 2147483647.
    const struct {
        int min, max;
        int64_t first;  // seconds to the first tick (the generator's first draw is 41)
    } cases[] = {
        {30, 30, 30},
        {1, 2, 1},
        {100, 40100, 100 + 41 % 40000},
        {2592000, 2592000, 2592000},  // 30 days: past what a 32-bit timer holds
    };
    // Everything is rebuilt for each case, the generator too: the table holds only if its first
    // draw is made here.
    for (const auto& c : cases) {
        TempDir d;
        CConfigStore s{d.path, nullptr, d.path / "key"};
        CFakeSimulatorControl m;
        CRecordingNotifier n;
        CRecordingDeviceView v;
        int64_t t = 0;
        CRestartSchedule sched{[&t] { return t; }};
        CRestartRandom r;
        CSimulatorListLogic p{m, s, n, v, sched, r};
        CSimulatorDeviceObj dev;
        dev.EnableRestart = true;
        dev.RestartIntervalMin = c.min;
        dev.RestartIntervalMax = c.max;
        ASSERT_EQ(s.AddSimulator(dev), 0);  // id 0 cycles like any other
        p.Refresh();
        v.Tick({0});
        p.Start();
        ASSERT_EQ(m.starts.size(), 1u);
        // One millisecond short of the period, so nothing may happen yet.
        t += c.first * 1000 - 1;
        p.OnRestartTimer();
        EXPECT_TRUE(m.stops.empty()) << c.min << ".." << c.max;
        t += 1;
        p.OnRestartTimer();
        EXPECT_EQ(m.stops.size(), 1u) << c.min << ".." << c.max;  // running: the tick stops it
        // The wait is read from the schedule because a later period can differ from the first.
        t += *sched.MsUntilNext();
        p.OnRestartTimer();
        EXPECT_EQ(m.starts.size(), 2u) << c.min << ".." << c.max;  // stopped: the next starts it
    }
}

TEST_F(DevicePage, RestartTicksOffDeletedAndRefused)
{
    const int off = AddDevice(1, false, 5, 5);
    const int on = AddDevice(1, true, 5, 5);
    page.Refresh();
    view.Tick({off, on});
    page.Start();
    EXPECT_FALSE(schedule.IsArmed(off));  // switched off at Start: no timer
    // Makes the device look stopped without using the page, so the next tick tries a start instead
    // of a stop.
    manager.running.clear();
    page.OnStates({{on, 0}});

    // A refused start keeps the row's text.
    manager.refuseStarts = true;
    Advance(5000);
    EXPECT_EQ(view.State(on), u"已停止");
    EXPECT_TRUE(schedule.IsArmed(on));
    manager.refuseStarts = false;
    // The refused start left the timer armed, so one more period of 5 seconds brings the retry.
    Advance(5000);
    EXPECT_EQ(view.State(on), u"正在启动...");

    // Deleted: its timer ends, no tick comes for it.
    view.Tick({on});
    page.Delete();
    EXPECT_FALSE(schedule.IsArmed(on));
    const size_t starts = manager.starts.size();
    Advance(60000);
    EXPECT_EQ(manager.starts.size(), starts);
}

TEST_F(DevicePage, ASwitchedOffTimerTicksIdly)
{
    const int id = AddDevice(1, true, 5, 5);
    page.Refresh();
    view.Tick({id});
    page.Start();
    // The operator switches cycling off in the store; the page sees it at its refresh.
    CSimulatorDeviceObj d;
    std::map<int32_t, CSimulatorDeviceObj> all;
    store.GetAllSimulators(all);
    // Takes the whole stored device, so that the update changes nothing but the restart flag.
    d = all[id];
    d.EnableRestart = false;
    store.UpdateSimulator(d);
    page.Refresh();
    const size_t stops = manager.stops.size();
    // Two full periods pass. The device is running, so an active cycle would have stopped it at
    // the first.
    Advance(5000);
    Advance(5000);
    EXPECT_EQ(manager.stops.size(), stops);
    EXPECT_EQ(schedule.PeriodMs(id), 5000);  // still armed with its period
}
