#pragma once
// The one lock type of the system. Readers have priority; the exclusive lock is
// re-entrant for its owner, who may also read; the last reader may be another thread
// than the first.
#include <condition_variable>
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
    std::mutex mutex_;
    std::condition_variable changed_;
    int readers_ = 0;
    int writerDepth_ = 0;
    std::thread::id writer_;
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
