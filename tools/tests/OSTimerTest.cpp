/*
 * Tests periodic timers in two modes. A stepped service has no clock of its own: the test passes
 * in the time and callbacks run inside Step, so exact sequences of (id, time) can be compared. A
 * threaded service runs callbacks on its own thread, so those tests poll with a time limit and
 * check what must hold once Kill has returned: no further callback and, after the last timer, no
 * thread. The final test goes through the process-wide service.
 */
#include "tools/OSTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The callback gets no time argument, so the test leaves the current step time here for it to
// record.
struct Log {
    std::vector<std::pair<uint32_t, uint64_t>> calls; // (id, step time)
    uint64_t now = 0;
};

void Record(uint32_t id, void* user)
{
    auto* log = static_cast<Log*>(user);
    log->calls.push_back({id, log->now});
}

// Steps a stepped service through `times`, recording which timer ran when.
void StepThrough(COSTimerService& service, Log& log, std::initializer_list<uint64_t> times)
{
    for (uint64_t t : times) {
        // Set before Step, because the callbacks run inside Step and read it.
        log.now = t;
        service.Step(t);
    }
}

TEST(OSTimer, RefusesAMissingPeriodOrCallback)
{
    COSTimerService service(COSTimerService::Mode::Stepped);
    Log log;
    // Id 0 means that no timer was started, so a real timer never has it and Kill(0) finds
    // nothing.
    EXPECT_EQ(service.Start(0, Record, &log), 0u);
    EXPECT_EQ(service.Start(2, nullptr, &log), 0u);
    EXPECT_FALSE(service.Kill(0));
    EXPECT_FALSE(service.Kill(12345));
}

// Timers of one period started at different moments run in the same pass, on multiples
// of the period; another period keeps its own grid.
TEST(OSTimer, TimersOfOnePeriodShareOneGrid)
{
    COSTimerService service(COSTimerService::Mode::Stepped);
    Log log;
    // Moves the service's time to an odd value, so that a is started between two points of its
    // grid.
    service.Step(1);
    const uint32_t a = service.Start(2, Record, &log);
    StepThrough(service, log, {2});
    service.Step(3);
    const uint32_t b = service.Start(2, Record, &log); // started at 3: next point 4
    // Also started at 3, but its first point is 5, the next multiple of its period, and not 3 + 5
    // = 8.
    const uint32_t c = service.Start(5, Record, &log);
    StepThrough(service, log, {4, 5, 6});
    using Calls = std::vector<std::pair<uint32_t, uint64_t>>;
    // Within one pass, timers run in the order they were started: a before b at 4 and at 6.
    EXPECT_EQ(log.calls, (Calls{{a, 2}, {a, 4}, {b, 4}, {c, 5}, {a, 6}, {b, 6}}));
}

TEST(OSTimer, ALatePassRunsEachTimerOnceAndGoesOnFromThePresent)
{
    COSTimerService service(COSTimerService::Mode::Stepped);
    Log log;
    const uint32_t a = service.Start(2, Record, &log);
    // After 2 the next point is 4, but the next pass comes at 101. The missed points 4 to 100 give
    // one call, not 49. The grid then continues at 102, the next multiple of 2, so 103 runs
    // nothing.
    StepThrough(service, log, {2, 101, 102, 103, 104});
    using Calls = std::vector<std::pair<uint32_t, uint64_t>>;
    EXPECT_EQ(log.calls, (Calls{{a, 2}, {a, 101}, {a, 102}, {a, 104}}));
}

struct Deferring {
    COSTimerService* service;
    Log* log;
    uint32_t delay;
};

// Defers the timer from inside its own callback, so the delay counts from the step that is
// running.
void DeferAfterRecord(uint32_t id, void* user)
{
    auto* d = static_cast<Deferring*>(user);
    Record(id, d->log);
    d->service->Defer(id, d->delay);
}

// A timer with nothing to do for a while skips the points before then, on its own grid;
// a timer of the same period that does not defer, or starts meanwhile, is not held back.
TEST(OSTimer, ADeferredTimerSkipsPointsButKeepsItsGrid)
{
    COSTimerService service(COSTimerService::Mode::Stepped);
    Log log;
    // With a delay of 9, the call at 2 holds the timer back until 11, and its next grid point is
    // 12. The call at 12 holds it until 21, so it runs again at 22.
    Deferring d{&service, &log, 9};
    const uint32_t a = service.Start(2, DeferAfterRecord, &d);
    StepThrough(service, log, {2, 4, 6, 8, 10, 12, 14});
    // Started at 14, while a is held back until 21; b still gets its first call at 16.
    const uint32_t b = service.Start(2, Record, &log);
    StepThrough(service, log, {16, 18, 20, 22});
    using Calls = std::vector<std::pair<uint32_t, uint64_t>>;
    EXPECT_EQ(log.calls, (Calls{{a, 2}, {a, 12}, {b, 16}, {b, 18}, {b, 20}, {a, 22}, {b, 22}}));
    EXPECT_FALSE(service.Defer(999, 1));
}

// A victim of 0 means the callback only counts. Otherwise the next callback kills that timer once
// and starts a replacement.
struct Killer {
    COSTimerService* service;
    uint32_t victim = 0;
    uint32_t started = 0;
    int calls = 0;
};

void KillAndStart(uint32_t, void* user)
{
    auto* k = static_cast<Killer*>(user);
    ++k->calls;
    if (k->victim != 0) {
        EXPECT_TRUE(k->service->Kill(k->victim));
        // Cleared so that later callbacks do not try to kill the same id again, which would fail
        // the expectation above.
        k->victim = 0;
        k->started = k->service->Start(2, KillAndStart, k);
    }
}

// A callback may kill a timer due in the same pass (it does not run) and start another.
TEST(OSTimer, CallbacksKillAndStartTimersWithoutWaitingForThemselves)
{
    COSTimerService service(COSTimerService::Mode::Stepped);
    Killer k{&service};
    const uint32_t first = service.Start(2, KillAndStart, &k);
    const uint32_t second = service.Start(2, KillAndStart, &k);
    k.victim = second;
    service.Step(2);
    // Only first ran: it killed second before its turn, and the timer it started has to wait for
    // the next point.
    EXPECT_EQ(k.calls, 1);
    EXPECT_NE(k.started, 0u);
    EXPECT_EQ(service.TimerCount(), 2u);
    service.Step(4);
    // Both remaining timers, first and the started one, run at 4, which brings the count from 1 to
    // 3.
    EXPECT_EQ(k.calls, 3);
    k.victim = first;
    service.Step(6); // first kills itself
    // One timer was killed and one started, so the count is unchanged.
    EXPECT_EQ(service.TimerCount(), 2u);
}

// The thread exists from the first timer to the last; the timer runs periodically.
TEST(OSTimer, ThreadLivesFromTheFirstTimerToTheLast)
{
    COSTimerService service;
    EXPECT_FALSE(service.ThreadRunning());
    std::atomic<int> calls{0};
    auto count = [](uint32_t, void* user) { static_cast<std::atomic<int>*>(user)->fetch_add(1); };
    // The second round shows that a service whose thread has ended can start one again.
    for (int round = 0; round < 2; ++round) {
        const uint32_t a = service.Start(2, count, &calls);
        const uint32_t b = service.Start(3, count, &calls);
        ASSERT_NE(a, 0u);
        EXPECT_TRUE(service.ThreadRunning());
        // Relative to the present count, because calls carries over from the first round.
        const int target = calls.load() + 10;
        // Polls up to 2000 times and stops as soon as the target is reached, so a slow machine
        // gets more time without slowing a fast one.
        for (int i = 0; i < 2000 && calls.load() < target; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_GE(calls.load(), target);
        EXPECT_TRUE(service.Kill(a));
        EXPECT_TRUE(service.ThreadRunning());
        EXPECT_TRUE(service.Kill(b));
        // Checked without polling: when Kill of the last timer returns to another thread, the
        // service thread has already ended.
        EXPECT_FALSE(service.ThreadRunning()) << "round " << round;
        const int after = calls.load();
        // Spans several periods of both timers, so one that survived its Kill would raise the
        // count.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(calls.load(), after);
    }
}

// 100 timers of 2 ms: one wake-up serves all of them.
TEST(OSTimer, ManyTimersOfOnePeriodCostOneWakeUpEach)
{
    COSTimerService service;
    constexpr int kTimers = 100;
    std::atomic<int> calls[kTimers];
    std::vector<uint32_t> ids;
    auto count = [](uint32_t, void* user) { static_cast<std::atomic<int>*>(user)->fetch_add(1); };
    for (auto& c : calls) {
        c = 0;
        ids.push_back(service.Start(2, count, &c));
    }
    // Taken after every timer has started, so wake-ups caused by starting them are left out.
    const uint64_t wakeUpsBefore = service.WakeUps();
    auto allRan = [&](int n) {
        for (auto& c : calls)
            if (c.load() < n)
                return false;
        return true;
    };
    for (int i = 0; i < 3000 && !allRan(20); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const uint64_t wakeUps = service.WakeUps() - wakeUpsBefore;
    // Killed before the sum is taken, so the counters no longer change while they are added up.
    for (uint32_t id : ids)
        service.Kill(id);
    int total = 0;
    for (auto& c : calls)
        total += c.load();
    ASSERT_TRUE(total >= 20 * kTimers);
    // Requires more than ten calls per wake-up on average. At the minimum of 2000 calls that
    // allows fewer than 200 wake-ups, where one wake-up per call would need 2000.
    EXPECT_LT(wakeUps * 10, uint64_t(total)) << wakeUps << " wake-ups for " << total << " calls";
}

// Holds a callback in the middle of its run until the test opens the gate, and tells the test when
// the callback has got there.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool entered = false;
    bool open = false;
    std::atomic<int> calls{0};
};

void HoldAtGate(uint32_t, void* user)
{
    auto* g = static_cast<Gate*>(user);
    g->calls.fetch_add(1);
    std::unique_lock<std::mutex> lock(g->mutex);
    g->entered = true;
    g->cv.notify_all();
    g->cv.wait(lock, [g] { return g->open; });
}

TEST(OSTimer, KillWaitsForTheCallbackInFlight)
{
    COSTimerService service;
    Gate gate;
    const uint32_t id = service.Start(2, HoldAtGate, &gate);
    {
        // Kill must not be called before the callback has begun, or there would be nothing for it
        // to wait for.
        std::unique_lock<std::mutex> lock(gate.mutex);
        gate.cv.wait(lock, [&] { return gate.entered; });
    }
    std::atomic<bool> killed{false};
    // Kill blocks here until the gate opens, so it needs a thread of its own; the test thread has
    // to do the opening.
    std::thread killer([&] {
        service.Kill(id);
        killed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(killed.load());
    {
        std::lock_guard<std::mutex> lock(gate.mutex);
        gate.open = true;
        gate.cv.notify_all();
    }
    killer.join();
    EXPECT_TRUE(killed.load());
    // The gate stays open, so a timer that was still alive would pass it freely and raise the
    // count.
    const int calls = gate.calls.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(gate.calls.load(), calls);
    EXPECT_FALSE(service.ThreadRunning());
}

struct SelfKill {
    COSTimerService* service;
    std::atomic<uint32_t> id{0};
    std::atomic<int> calls{0};
};

TEST(OSTimer, ACallbackKillingItsOwnTimerEndsTheThread)
{
    COSTimerService service;
    SelfKill s{&service};
    // Kill is called on the service thread itself. It cannot wait for the callback it is called
    // from, so it returns and the thread ends afterwards.
    auto kill = [](uint32_t id, void* user) {
        auto* s = static_cast<SelfKill*>(user);
        s->calls.fetch_add(1);
        s->service->Kill(id);
    };
    s.id = service.Start(2, kill, &s);
    // Polled, unlike after a Kill from another thread, because the service thread ends some time
    // after the callback.
    for (int i = 0; i < 2000 && service.ThreadRunning(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(service.ThreadRunning());
    EXPECT_EQ(s.calls.load(), 1);
    EXPECT_EQ(service.TimerCount(), 0u);
    // The next timer starts a new thread.
    std::atomic<int> calls{0};
    auto count = [](uint32_t, void* user) { static_cast<std::atomic<int>*>(user)->fetch_add(1); };
    const uint32_t next = service.Start(2, count, &calls);
    EXPECT_TRUE(service.ThreadRunning());
    for (int i = 0; i < 2000 && calls.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GT(calls.load(), 0);
    service.Kill(next);
}

// Starts and kills from several threads while callbacks run: no lost or stray timer.
TEST(OSTimer, ConcurrentStartsAndKills)
{
    COSTimerService service;
    std::atomic<int> calls{0};
    auto count = [](uint32_t, void* user) { static_cast<std::atomic<int>*>(user)->fetch_add(1); };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                // Periods of 1, 2 and 3 ms in turn, so the threads share timer groups that keep
                // emptying and filling.
                const uint32_t id = service.Start(1 + uint32_t(i % 3), count, &calls);
                EXPECT_NE(id, 0u);
                // Every tenth timer lives for a while so that callbacks get to run; the others are
                // killed at once.
                if (i % 10 == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                EXPECT_TRUE(service.Kill(id));
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(service.TimerCount(), 0u);
    EXPECT_FALSE(service.ThreadRunning());
}

TEST(OSTimer, TheProcessServiceRunsTimers)
{
    std::atomic<int> calls{0};
    auto count = [](uint32_t, void* user) { static_cast<std::atomic<int>*>(user)->fetch_add(1); };
    const uint32_t id = OSTimerStart(5, count, &calls);
    ASSERT_NE(id, 0u);
    for (int i = 0; i < 2000 && calls.load() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(OSTimerKill(id));
    EXPECT_FALSE(OSTimerKill(id));
    EXPECT_GE(calls.load(), 3);
    // The default service is shared by the process, so this holds only if no other test leaves a
    // timer running on it.
    EXPECT_FALSE(OSTimerDefaultService().ThreadRunning());
}

} // namespace
