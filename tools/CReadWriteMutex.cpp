/*
 * Keeps the whole lock in one atomic word, the top bit for a writer and the rest for the reader
 * count, so that taking and releasing are single atomic changes. Waiters spin, then sleep on that
 * word, and a release that may let them in wakes them. The owner's id and depth sit beside the
 * word and serve re-entry. The guard class remembers its mode, so that Unlock gives back the kind
 * of hold Lock took.
 */
#include "tools/CReadWriteMutex.h"

#include <chrono>

namespace QVTools {

namespace {

// Longer than the lock is normally held, far shorter than a scheduler time slice.
constexpr auto kSpinTime = std::chrono::microseconds(50);

void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

} // namespace

// `free` says whether a state admits the caller, and `take` gives the state to store. The first
// try comes before the clock is read, so an uncontended lock stays cheap.
template <class Free, class Take>
void CReadWriteMutex::Acquire(Free free, Take take)
{
    uint32_t state = state_.load(std::memory_order_relaxed);
    if (free(state) && state_.compare_exchange_strong(state, take(state), std::memory_order_acquire,
                                                      std::memory_order_relaxed))
        return;
    auto spinUntil = std::chrono::steady_clock::now() + kSpinTime;
    for (unsigned spins = 0;; ++spins) {
        if (free(state)) {
            // A failed exchange loads the current value into `state`, so the loop can test it
            // again without another load.
            if (state_.compare_exchange_weak(state, take(state), std::memory_order_acquire,
                                             std::memory_order_relaxed))
                return;
            continue;
        }
        // The clock is read on every 64th spin only: spins 0 to 62 just relax, and spin 63 checks
        // whether the 50 microseconds are over.
        if (spins % 64 != 63 || std::chrono::steady_clock::now() < spinUntil) {
            CpuRelax();
            state = state_.load(std::memory_order_relaxed);
            continue;
        }
        // Counted before the last look at the state, and a releaser changes the state
        // before it counts the sleepers: one of the two sees the other, so no wake-up is
        // lost.
        sleepers_.fetch_add(1, std::memory_order_seq_cst);
        state = state_.load(std::memory_order_seq_cst);
        if (!free(state))
            state_.wait(state, std::memory_order_seq_cst);
        // Being woken does not grant the lock: the thread competes again, with a fresh spin
        // period.
        sleepers_.fetch_sub(1, std::memory_order_relaxed);
        state = state_.load(std::memory_order_relaxed);
        spins = 0;
        spinUntil = std::chrono::steady_clock::now() + kSpinTime;
    }
}

void CReadWriteMutex::WakeSleepers()
{
    // Readers and writers sleep on the same word, so all are woken; a single wake-up might pick
    // one that cannot enter yet.
    if (sleepers_.load(std::memory_order_seq_cst) > 0)
        state_.notify_all();
}

void CReadWriteMutex::ReadLock(bool /*keepOwner*/)
{
    // The exclusive owner reads at once; anyone else waits only for a writer that holds
    // the lock, never for one that merely waits (readers have priority).
    if (writer_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
        // Going through Acquire would wait for this thread's own writer bit. The count grows
        // beneath the bit instead: 0x80000000 becomes 0x80000001.
        state_.fetch_add(1, std::memory_order_acquire);
        return;
    }
    Acquire([](uint32_t s) { return (s & kWriter) == 0; }, [](uint32_t s) { return s + 1; });
}

void CReadWriteMutex::ReadUnlock()
{
    uint32_t state = state_.load(std::memory_order_relaxed);
    do {
        // Without this test, an unmatched unlock would borrow from the writer bit: 0x80000000 - 1
        // is 0x7FFFFFFF.
        if ((state & ~kWriter) == 0)
            return;
    } while (!state_.compare_exchange_weak(state, state - 1, std::memory_order_seq_cst, std::memory_order_relaxed));
    // When the exclusive owner ends its own inner read, the writer bit remains, and nobody could
    // enter yet.
    if (state - 1 == 0)
        WakeSleepers();
}

void CReadWriteMutex::WriteLock(bool)
{
    // Relaxed is enough: other threads store only their own id or an empty one, so a match comes
    // from this thread's own store.
    auto self = std::this_thread::get_id();
    if (writer_.load(std::memory_order_relaxed) == self) {
        writerDepth_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // Needs a reader count of 0, so a thread that holds only a read lock must release it first or
    // it waits for itself.
    Acquire([](uint32_t s) { return s == 0; }, [](uint32_t) { return kWriter; });
    writer_.store(self, std::memory_order_relaxed);
    writerDepth_.store(1, std::memory_order_relaxed);
}

void CReadWriteMutex::WriteUnlock()
{
    int depth = writerDepth_.load(std::memory_order_relaxed);
    if (depth <= 0)
        return;
    writerDepth_.store(depth - 1, std::memory_order_relaxed);
    if (depth > 1)
        return;
    // Cleared while the writer bit is still set; done later, it could wipe out the id of the next
    // owner.
    writer_.store(std::thread::id(), std::memory_order_relaxed);
    // Only the bit goes. Reads the owner still holds stay counted, which leaves it with a shared
    // lock.
    state_.fetch_and(~kWriter, std::memory_order_seq_cst);
    WakeSleepers();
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
    // Unlock goes by this mode. The object tracks a single hold, so unlock it before locking
    // again.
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
