/*
 * Tests a mutex with shared and exclusive locks, and the scoped object that takes and releases it.
 * Shared locks are counted by the mutex and not tied to a thread, so any thread may release one;
 * an exclusive lock belongs to its thread, which may lock again or read. Readers get in even while
 * a writer waits. Most tests let another thread try a lock, check that it is still blocked, then
 * release and join it. The last two run eight threads at once.
 */
#include "tools/CReadWriteMutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using QVTools::CReadWriteMutex;
using QVTools::CReadWriteMutexLock;

namespace {
// Gives another thread time to reach its lock before a test checks that it has not got through.
void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }
} // namespace

TEST(ReadWriteMutex, TwoReadersShareAWriterWaitsForBoth)
{
    CReadWriteMutex m;
    m.ReadLock(false);
    std::atomic<bool> secondRead{false}, wrote{false};
    std::thread reader([&] {
        m.ReadLock(false);
        secondRead = true;
    });
    // Returns only if the second shared lock is granted while the first is held. The thread ends
    // without releasing, so two shared locks remain for the writer to wait for.
    reader.join();
    EXPECT_TRUE(secondRead);

    std::thread writer([&] {
        m.WriteLock(true);
        wrote = true;
        m.WriteUnlock();
    });
    Pause();
    EXPECT_FALSE(wrote);
    m.ReadUnlock();
    Pause();
    // One of the two shared locks is still held, so the writer must keep waiting.
    EXPECT_FALSE(wrote);
    m.ReadUnlock();
    writer.join();
    EXPECT_TRUE(wrote);
}

TEST(ReadWriteMutex, LastReaderOnAnotherThreadReleasesForTheWriter)
{
    CReadWriteMutex m;
    // The thread ends while its shared lock stays held; the count belongs to the mutex, not to the
    // thread.
    std::thread first([&] { m.ReadLock(false); });
    first.join();
    std::thread second([&] { m.ReadLock(false); });
    second.join();
    std::atomic<bool> wrote{false};
    std::thread writer([&] {
        m.WriteLock(true);
        wrote = true;
        m.WriteUnlock();
    });
    std::thread([&] { m.ReadUnlock(); }).join(); // the first reader's release, elsewhere
    Pause();
    EXPECT_FALSE(wrote);
    std::thread([&] { m.ReadUnlock(); }).join();
    writer.join();
    EXPECT_TRUE(wrote);
}

TEST(ReadWriteMutex, ReadersKeepPriorityOverAWaitingWriter)
{
    CReadWriteMutex m;
    m.ReadLock(false);
    std::atomic<bool> wrote{false};
    std::thread writer([&] {
        m.WriteLock(true);
        wrote = true;
        m.WriteUnlock();
    });
    // Lets the writer start waiting first, so that the next reader really arrives behind it.
    Pause();
    std::atomic<bool> lateReader{false};
    std::thread reader([&] {
        m.ReadLock(false);
        lateReader = true;
        m.ReadUnlock();
    });
    // The first shared lock is still held here, so this join would hang if new readers had to
    // queue behind the writer.
    reader.join();
    EXPECT_TRUE(lateReader);
    EXPECT_FALSE(wrote);
    m.ReadUnlock();
    writer.join();
}

TEST(ReadWriteMutex, ExclusiveIsReentrantAndBlocksOthersUntilLastRelease)
{
    CReadWriteMutex m;
    m.WriteLock(false); // the argument is ignored: still the owner
    m.WriteLock(true);
    std::atomic<bool> other{false};
    std::thread t([&] {
        CReadWriteMutexLock lock(&m, true, true, true);
        other = true;
    });
    // Undoes only one of the two exclusive locks, so the other thread must stay blocked.
    m.WriteUnlock();
    Pause();
    EXPECT_FALSE(other);
    m.WriteUnlock();
    t.join();
    EXPECT_TRUE(other);
}

TEST(ReadWriteMutex, ExclusiveOwnerMayReadAndStaysOwner)
{
    CReadWriteMutex m;
    m.WriteLock(true);
    m.ReadLock(false);
    m.WriteLock(true); // ownership survived the shared lock
    // Leaves one exclusive and one shared lock, both held by this thread.
    m.WriteUnlock();
    std::atomic<bool> other{false};
    std::thread t([&] {
        m.ReadLock(false);
        other = true;
        m.ReadUnlock();
    });
    Pause();
    EXPECT_FALSE(other);
    // After this the first exclusive lock is still held; the other reader gets in only with the
    // release that follows.
    m.ReadUnlock();
    m.WriteUnlock();
    t.join();
    EXPECT_TRUE(other);
}

TEST(ReadWriteMutex, ReaderWithKeepOwnerDoesNotBecomeOwner)
{
    CReadWriteMutex m;
    // If this made the thread an owner, the second reader would block and its join would never
    // return.
    m.ReadLock(true);
    std::thread second([&] { m.ReadLock(true); });
    second.join();
    // A writer must wait for both readers even on the first reader's thread's behalf.
    std::atomic<bool> wrote{false};
    std::thread writer([&] {
        m.WriteLock(true);
        wrote = true;
        m.WriteUnlock();
    });
    m.ReadUnlock();
    Pause();
    EXPECT_FALSE(wrote);
    m.ReadUnlock();
    writer.join();
    EXPECT_TRUE(wrote);
}

TEST(ReadWriteMutexLock, LockObjectStates)
{
    CReadWriteMutex m;
    {
        // The flags after the mutex choose exclusive or shared and whether to lock at once; this
        // object starts without a lock.
        CReadWriteMutexLock idle(&m, true, false, true);
        idle.Unlock(); // holds nothing: releases nothing
    }
    {
        CReadWriteMutexLock shared(&m, true, false, true);
        // The argument overrides the exclusive mode given to the constructor, which is why another
        // reader can enter below.
        shared.Lock(false);
        std::atomic<bool> read{false};
        std::thread t([&] {
            CReadWriteMutexLock other(&m, false, true, false);
            read = true;
        });
        t.join();
        EXPECT_TRUE(read);
    } // destruction releases the one shared lock
    std::atomic<bool> wrote{false};
    std::thread writer([&] {
        CReadWriteMutexLock lock(&m, true, true, true);
        wrote = true;
    });
    // The exclusive lock is granted only if both blocks above left nothing held.
    writer.join();
    EXPECT_TRUE(wrote);
}

TEST(ReadWriteMutex, StressNeverReaderDuringWriterNorTwoWriters)
{
    CReadWriteMutex m;
    std::atomic<int> readers{0}, writers{0}, violations{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                // One pass in four is exclusive, shifted by the thread number so that readers and
                // writers keep meeting.
                bool exclusive = (i + t) % 4 == 0;
                CReadWriteMutexLock lock(&m, exclusive, true, !exclusive ? false : true);
                if (exclusive) {
                    // A nonzero old value means a second writer is inside; a nonzero reader count
                    // means a reader is.
                    if (writers.fetch_add(1) != 0 || readers.load() != 0)
                        ++violations;
                    writers.fetch_sub(1);
                } else {
                    readers.fetch_add(1);
                    if (writers.load() != 0)
                        ++violations;
                    readers.fetch_sub(1);
                }
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(violations.load(), 0);
}

// Plain data: a missing acquire or release edge shows under ThreadSanitizer. Some holders
// keep the lock longer than a waiter spins, so waiters also sleep and must all be woken.
TEST(ReadWriteMutex, GuardsPlainDataWithSpinningAndSleepingWaiters)
{
    CReadWriteMutex m;
    long total = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            // Each thread remembers the largest total it has read; a later read below that would
            // mean it saw stale data.
            long last = 0;
            for (int i = 0; i < 300; ++i) {
                // Of 300 passes, 100 are exclusive for every thread whatever its offset, which
                // gives the 8 * 100 checked at the end.
                if ((i + t) % 3 == 0) {
                    CReadWriteMutexLock lock(&m, true, true, true);
                    ++total;
                    if (i % 50 == 0)
                        std::this_thread::sleep_for(std::chrono::microseconds(300));
                } else {
                    CReadWriteMutexLock lock(&m, false, true, false);
                    EXPECT_GE(total, last);
                    last = total;
                }
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(total, 8 * 100);
}
