/*
 * Tests the portable events, threads, atomics, critical sections and debug formatting. Handles are
 * objects owned by the caller: a default-constructed or closed one is invalid and gives a failure
 * result instead of blocking. Events and threads share the same wait and close calls. The critical
 * section tests depend on the flag passed on entry, which decides whether the section remembers
 * its owner and so whether that thread can enter again.
 */
#include "tools/OSTools.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

TEST(OSEvent, InvalidObjectsGiveNeutralResults)
{
    COSEvent event;
    EXPECT_EQ(OSHandleWait(&event, 0), OS_WAIT_FAILED);
    // Even an endless wait returns at once on an invalid object; otherwise this test would hang.
    EXPECT_EQ(OSHandleWait(&event, OS_INFINITE), OS_WAIT_FAILED);
    EXPECT_EQ(OSEventSet(&event), 0);
    EXPECT_EQ(OSHandleClose(&event), 0);
    COSThread thread;
    EXPECT_EQ(OSHandleWait(&thread, 0), OS_WAIT_FAILED);
    EXPECT_EQ(OSThreadTerminate(&thread, -1), 0);
}

TEST(OSEvent, AutoResetSignalsOnceManualStays)
{
    COSEvent autoEvent;
    // The two numbers are manual reset and the initial state: 0, 0 makes an auto-reset event that
    // starts unsignalled.
    ASSERT_EQ(OSEventCreate(&autoEvent, 0, 0), 0);
    EXPECT_EQ(autoEvent.valid, 1);
    EXPECT_EQ(OSHandleWait(&autoEvent, 0), OS_WAIT_TIMEOUT);
    OSEventSet(&autoEvent);
    EXPECT_EQ(OSHandleWait(&autoEvent, 0), OS_WAIT_SIGNALLED);
    // The wait before this one consumed the signal, so one set lets exactly one wait through.
    EXPECT_EQ(OSHandleWait(&autoEvent, 0), OS_WAIT_TIMEOUT);

    COSEvent manual;
    // Starts signalled and has no automatic reset, so both waits succeed without a set.
    ASSERT_EQ(OSEventCreate(&manual, 1, 1), 0);
    EXPECT_EQ(OSHandleWait(&manual, 0), OS_WAIT_SIGNALLED);
    EXPECT_EQ(OSHandleWait(&manual, 0), OS_WAIT_SIGNALLED);
}

TEST(OSEvent, CloseTwiceSecondDoesNothing)
{
    COSEvent event;
    OSEventCreate(&event, 1, 0);
    EXPECT_NE(OSHandleClose(&event), 0);
    EXPECT_EQ(event.valid, 0);
    EXPECT_EQ(OSHandleClose(&event), 0);
    EXPECT_EQ(OSHandleWait(&event, 0), OS_WAIT_FAILED);
}

TEST(OSEvent, WaitWakesOnSetFromAnotherThread)
{
    COSEvent event;
    OSEventCreate(&event, 0, 0);
    // The set may come before or after the wait begins. The event stays signalled until a wait
    // takes it, so either order passes.
    std::thread setter([&] { OSEventSet(&event); });
    EXPECT_EQ(OSHandleWait(&event, OS_INFINITE), OS_WAIT_SIGNALLED);
    setter.join();
}

namespace {
uint32_t WaitForEvent(void* p)
{
    OSHandleWait(static_cast<COSEvent*>(p), OS_INFINITE);
    return 0;
}
uint32_t ReturnAtOnce(void*) { return 7; }

// The flag tells the test when a thread it no longer has a handle for is done with this object.
struct GoAndDone {
    COSEvent go;
    std::atomic<bool> done{false};
};
uint32_t WaitThenMarkDone(void* p)
{
    auto* state = static_cast<GoAndDone*>(p);
    OSHandleWait(&state->go, OS_INFINITE);
    state->done = true;
    return 0;
}
} // namespace

TEST(OSThread, WaitTimesOutWhileRunningAndSignalsWhenDone)
{
    COSEvent go;
    OSEventCreate(&go, 1, 0);
    COSThread thread;
    ASSERT_EQ(OSThreadCreate(&thread, 0, WaitForEvent, &go, 0, nullptr), 0);
    EXPECT_EQ(OSHandleWait(&thread, 10), OS_WAIT_TIMEOUT);
    OSEventSet(&go);
    EXPECT_EQ(OSHandleWait(&thread, OS_INFINITE), OS_WAIT_SIGNALLED);
    EXPECT_NE(OSHandleClose(&thread), 0);
}

TEST(OSThread, ClosingOrDestroyingARunningOrFinishedThreadNeverAborts)
{
    // Declared outside the inner block because the running thread goes on using it after its
    // handle is destroyed.
    GoAndDone state;
    OSEventCreate(&state.go, 1, 0);
    {
        COSThread running;
        ASSERT_EQ(OSThreadCreate(&running, 0, WaitThenMarkDone, &state, 0, nullptr), 0);
        // Destroyed while the thread still runs: it is left to finish on its own.
    }
    {
        COSThread finished;
        ASSERT_EQ(OSThreadCreate(&finished, 0, ReturnAtOnce, nullptr, 0, nullptr), 0);
        // Waited for but not closed, so the destructor meets a thread that has already ended.
        OSHandleWait(&finished, OS_INFINITE);
    }
    OSEventSet(&state.go);
    // The state is on this stack frame, so the test must not return before the thread has stopped
    // using it.
    while (!state.done)
        std::this_thread::yield();
}

TEST(OSThread, TerminateWaitsForTheThreadToEnd)
{
    COSEvent go;
    OSEventCreate(&go, 1, 0);
    COSThread thread;
    ASSERT_EQ(OSThreadCreate(&thread, 0, WaitForEvent, &go, 0, nullptr), 0);
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        OSEventSet(&go);
    });
    // The thread can end only after the event is set, about 20 ms later. A nonzero result
    // therefore comes from waiting for it, not from stopping it by force.
    EXPECT_NE(OSThreadTerminate(&thread, -1), 0);
    EXPECT_EQ(OSHandleWait(&thread, 0), OS_WAIT_SIGNALLED);
    releaser.join();
}

TEST(OSAtomic, IncrementDecrementSet)
{
    int32_t counter = 9999;
    // Both calls return the new value, not the one before the change.
    EXPECT_EQ(OSAtomicIncrement(&counter), 10000);
    EXPECT_EQ(OSAtomicDecrement(&counter), 9999);
    OSAtomicSet(&counter, 5);
    EXPECT_EQ(counter, 5);

    std::thread threads[8];
    for (auto& t : threads)
        t = std::thread([&] {
            for (int i = 0; i < 10000; ++i)
                OSAtomicIncrement(&counter);
        });
    for (auto& t : threads)
        t.join();
    // The 5 set above plus 8 threads times 10000 increments; a lost update would make it smaller.
    EXPECT_EQ(counter, 80005);
}

TEST(OSCriticalSection, KeepOwnerReentersAtOnce)
{
    OSCriticalSection section;
    OSCriticalSectionInit(&section);
    // With true the section remembers its owner, so the second entry only adds a level. Each entry
    // needs its own leave, or the other thread below would block and join would hang.
    OSCriticalSectionEnter(&section, true);
    OSCriticalSectionEnter(&section, true);
    OSCriticalSectionLeave(&section);
    OSCriticalSectionLeave(&section);
    std::thread other([&] {
        OSCriticalSectionEnter(&section, true);
        OSCriticalSectionLeave(&section);
    });
    other.join();
}

TEST(OSCriticalSection, OwnerlessSecondEntryBlocksUntilAnotherThreadLeaves)
{
    OSCriticalSection section;
    OSCriticalSectionInit(&section);
    // With false the section is held but has no owner, so any thread may leave it and none can
    // enter it again.
    OSCriticalSectionEnter(&section, false);
    std::atomic<bool> secondEntered{false};
    std::thread again([&] {
        // Same logical holder; the section no longer knows it, so this waits.
        OSCriticalSectionEnter(&section, true);
        secondEntered = true;
        OSCriticalSectionLeave(&section);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(secondEntered);
    // Left by a thread other than the one that entered.
    std::thread leaver([&] { OSCriticalSectionLeave(&section); });
    leaver.join();
    again.join();
    EXPECT_TRUE(secondEntered);
}

TEST(OSCriticalSection, OwnerlessEntryBlocksItsOwnThread)
{
    OSCriticalSection section;
    OSCriticalSectionInit(&section);
    // Shows how far the thread got: 1 after the first entry, 2 after the second.
    std::atomic<int> stage{0};
    std::thread t([&] {
        OSCriticalSectionEnter(&section, false);
        stage = 1;
        OSCriticalSectionEnter(&section, true); // blocks: the section forgot its owner
        stage = 2;
        OSCriticalSectionLeave(&section);
    });
    while (stage.load() < 1)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(stage.load(), 1);
    // This thread never entered, yet its leave releases the first entry and lets the blocked
    // second one through.
    OSCriticalSectionLeave(&section);
    t.join();
    EXPECT_EQ(stage.load(), 2);
}

TEST(FormatDebugText, ClampsToWhatFitsIn256Bytes)
{
    char out[300];
    std::memset(out, 'x', sizeof out);
    // The result is the text length without the terminator.
    EXPECT_EQ(FormatDebugText(out, "id=%d", 42), 5);
    EXPECT_STREQ(out, "id=42");

    std::string longText(400, 'a');
    // 400 characters are cut to 255, and the terminator takes the last of the 256 bytes.
    EXPECT_EQ(FormatDebugText(out, "%s", longText.c_str()), 255);
    EXPECT_EQ(std::strlen(out), 255u);
    EXPECT_EQ(out[256], 'x'); // nothing written past the 256 bytes
}
