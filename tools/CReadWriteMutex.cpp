#include "tools/CReadWriteMutex.h"

namespace QVTools {

void CReadWriteMutex::ReadLock(bool /*keepOwner*/)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The exclusive owner reads at once; anyone else waits only for a writer that holds
    // the lock, never for one that merely waits (readers have priority).
    if (!(writerDepth_ > 0 && writer_ == std::this_thread::get_id()))
        changed_.wait(lock, [this] { return writerDepth_ == 0; });
    ++readers_;
}

void CReadWriteMutex::ReadUnlock()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (readers_ > 0 && --readers_ == 0)
        changed_.notify_all();
}

void CReadWriteMutex::WriteLock(bool)
{
    std::unique_lock<std::mutex> lock(mutex_);
    auto self = std::this_thread::get_id();
    if (writerDepth_ > 0 && writer_ == self) {
        ++writerDepth_;
        return;
    }
    changed_.wait(lock, [this] { return writerDepth_ == 0 && readers_ == 0; });
    writer_ = self;
    writerDepth_ = 1;
}

void CReadWriteMutex::WriteUnlock()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (writerDepth_ > 0 && --writerDepth_ == 0) {
        writer_ = std::thread::id();
        changed_.notify_all();
    }
}

CReadWriteMutexLock::CReadWriteMutexLock(CReadWriteMutex* mutex, bool exclusive, bool lockNow, bool keepOwner)
    : mutex_(mutex), exclusive_(exclusive), locked_(lockNow)
{
    if (!lockNow)
        return;
    if (exclusive)
        mutex_->WriteLock(keepOwner);
    else
        mutex_->ReadLock(keepOwner);
}

CReadWriteMutexLock::~CReadWriteMutexLock()
{
    if (locked_)
        Unlock();
}

void CReadWriteMutexLock::Lock() { Lock(exclusive_); }

void CReadWriteMutexLock::Lock(bool exclusive)
{
    exclusive_ = exclusive;
    if (exclusive)
        mutex_->WriteLock(true);
    else
        mutex_->ReadLock(true);
    locked_ = true;
}

void CReadWriteMutexLock::Unlock()
{
    if (!locked_)
        return;
    if (exclusive_)
        mutex_->WriteUnlock();
    else
        mutex_->ReadUnlock();
    locked_ = false;
}

} // namespace QVTools
