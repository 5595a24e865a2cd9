#pragma once
// The reader-writer lock of the locks a holder may take again or read under its own
// exclusive hold. Readers have priority; the exclusive lock is re-entrant for its owner,
// who may also read; the last reader may be another thread than the first. Where it is
// used and the lock order: docs/architecture.md (Locks).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace QVTools {

class CReadWriteMutex {
public:
    CReadWriteMutex() = default;
    CReadWriteMutex(const CReadWriteMutex&) = delete;
    CReadWriteMutex& operator=(const CReadWriteMutex&) = delete;
    virtual ~CReadWriteMutex() = default;

    virtual void ReadUnlock();
    // keepOwner is accepted for callers' sake; a reader never becomes the exclusive owner.
    virtual void ReadLock(bool keepOwner);
    virtual void WriteLock(bool ignored);
    virtual void WriteUnlock();

private:
    static constexpr uint32_t kWriter = 0x80000000u;

    // Takes the lock once `free(state)` holds, as `take(state)`. A waiter spins briefly
    // before it sleeps: the lock is held for microseconds, and waking a sleeper costs
    // more than that, so sleeping hand-offs alone would serialise busy workers.
    template <class Free, class Take>
    void Acquire(Free free, Take take);
    void WakeSleepers();

    // The writer bit and the number of readers. Waiters sleep on this word.
    std::atomic<uint32_t> state_{0};
    std::atomic<int> sleepers_{0};
    std::atomic<int> writerDepth_{0};
    std::atomic<std::thread::id> writer_{};
};

class CReadWriteMutexLock {
public:
    CReadWriteMutexLock(CReadWriteMutex* mutex, bool exclusive, bool lockNow, bool keepOwner);
    CReadWriteMutexLock(const CReadWriteMutexLock&) = delete;
    CReadWriteMutexLock& operator=(const CReadWriteMutexLock&) = delete;
    virtual ~CReadWriteMutexLock();

    virtual void Lock();
    virtual void Lock(bool exclusive);
    // Does nothing when this object holds nothing.
    virtual void Unlock();

private:
    CReadWriteMutex* mutex_;
    bool exclusive_;
    bool locked_;
};

} // namespace QVTools
