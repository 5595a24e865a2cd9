/*
 * Builds events, threads and critical sections on pthreads and the standard library. Events and
 * threads share one waitable interface, reached through a handle's shared pointer, so waiting and
 * closing work alike for both. A new thread enters a trampoline that installs a signal stack, runs
 * the caller's procedure and then marks the thread finished, which is what waiters look for and
 * what Close uses to choose between join and detach.
 */
#include "tools/OSTools.h"

#include "tools/DebugOutput.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

class OSWaitable {
public:
    virtual ~OSWaitable() = default;
    // Returns OS_WAIT_SIGNALLED or OS_WAIT_TIMEOUT.
    virtual int Wait(int milliseconds) = 0;
    virtual void Close() {}
};

namespace {

template <class Pred>
int WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, int milliseconds, Pred ready)
{
    // Any negative time waits without limit. The predicate is checked before sleeping and after
    // each wake-up, so an earlier signal is not missed and a spurious wake-up does not count as
    // one.
    if (milliseconds < 0) {
        cv.wait(lock, ready);
        return OS_WAIT_SIGNALLED;
    }
    bool ok = cv.wait_for(lock, std::chrono::milliseconds(milliseconds), ready);
    return ok ? OS_WAIT_SIGNALLED : OS_WAIT_TIMEOUT;
}

// The state is a flag, not a count: two Sets before a Wait on an auto-reset event release one
// waiter. A manual event stays set, as nothing here clears it.
class EventImpl : public OSWaitable {
public:
    EventImpl(bool manual, bool initial) : manual_(manual), signalled_(initial) {}

    void Set()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        signalled_ = true;
        if (manual_)
            cv_.notify_all();
        else
            cv_.notify_one();
    }

    int Wait(int milliseconds) override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        int r = WaitFor(lock, cv_, milliseconds, [this] { return signalled_; });
        // Cleared under the lock that saw it set, so two waiters cannot both take one signal.
        if (r == OS_WAIT_SIGNALLED && !manual_)
            signalled_ = false;
        return r;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool manual_;
    bool signalled_;
};

class ThreadImpl : public OSWaitable {
public:
    OSThreadProc proc = nullptr;
    void* parameter = nullptr;
    pthread_t tid{};

    void Finish()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
        cv_.notify_all();
    }

    int Wait(int milliseconds) override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return WaitFor(lock, cv_, milliseconds, [this] { return finished_; });
    }

    // A finished thread is joined; a running one is left to end on its own.
    void Close() override
    {
        bool finished;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            finished = finished_;
        }
        // A finished thread has only the trampoline's last steps left, so the join is short.
        // Detaching lets the system reclaim a running thread when it ends.
        if (finished)
            pthread_join(tid, nullptr);
        else
            pthread_detach(tid);
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool finished_ = false;
};

// Carries a share of the ThreadImpl into the new thread, so a thread detached by Close can still
// call Finish after the handle has dropped its own share.
struct ThreadStart {
    std::shared_ptr<ThreadImpl> impl;
};

void* ThreadTrampoline(void* arg)
{
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(arg));
    OSInstallAltSignalStack();
    // The procedure's return value is dropped.
    start->impl->proc(start->impl->parameter);
    start->impl->Finish();
    return nullptr;
}

struct AltStack {
    void* base = nullptr;
    size_t size = 0;
    ~AltStack()
    {
        if (!base)
            return;
        // Disabled before the memory is unmapped, or a signal handler could be started on a stack
        // that is gone.
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        munmap(base, size);
    }
};

} // namespace

COSHandle::~COSHandle() { OSHandleClose(this); }

void OSInstallAltSignalStack()
{
    // Destroyed at thread exit. A repeated call keeps the stack already installed; after a failure
    // base stays null, the thread goes on without one and a later call tries again.
    thread_local AltStack alt;
    if (alt.base)
        return;
    size_t size = 64 * 1024;
    void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED)
        return;
    stack_t st{};
    st.ss_sp = base;
    st.ss_size = size;
    if (sigaltstack(&st, nullptr) != 0) {
        munmap(base, size);
        return;
    }
    alt.base = base;
    alt.size = size;
}

int OSEventCreate(COSEvent* event, int manualReset, int initialState)
{
    // Reusing an event object closes what it held, so valid and handle must already be
    // initialised.
    OSHandleClose(event);
    event->handle = std::make_shared<EventImpl>(manualReset != 0, initialState != 0);
    event->manualReset = manualReset;
    event->valid = 1;
    return 0;
}

int OSEventSet(COSEvent* event)
{
    if (!event->valid || !event->handle)
        return 0;
    static_cast<EventImpl*>(event->handle.get())->Set();
    return 1;
}

int OSHandleWait(COSHandle* object, int milliseconds)
{
    if (!object->valid || !object->handle)
        return OS_WAIT_FAILED;
    return object->handle->Wait(milliseconds);
}

int OSHandleClose(COSHandle* object)
{
    // valid is cleared below, so closing twice, as when the destructor follows an explicit close,
    // does nothing and returns 0.
    if (!object->valid)
        return 0;
    int result = 0;
    if (object->handle) {
        object->handle->Close();
        object->handle.reset();
        result = 1;
    }
    object->valid = 0;
    return result;
}

int OSThreadCreate(COSThread* thread, unsigned stackSize, OSThreadProc proc, void* parameter,
                   unsigned /*creationFlags*/, unsigned* threadId)
{
    OSHandleClose(thread);
    auto impl = std::make_shared<ThreadImpl>();
    impl->proc = proc;
    impl->parameter = parameter;

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    size_t size = stackSize ? stackSize : OS_DEFAULT_STACK_SIZE;
    if (size < size_t(PTHREAD_STACK_MIN))
        size = PTHREAD_STACK_MIN;
    pthread_attr_setstacksize(&attr, size);

    // The trampoline owns this once the thread exists; only a failed create frees it here.
    auto* start = new ThreadStart{impl};
    int rc = pthread_create(&impl->tid, &attr, ThreadTrampoline, start);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete start;
        thread->valid = 0;
        errno = rc; // callers tell a system limit (EAGAIN) from other failures
        return -1;
    }
    // The new thread may already be running, or have ended, before the handle is stored, so its
    // procedure cannot count on finding it there.
    thread->handle = impl;
    thread->valid = 1;
    // The low 32 bits of the ThreadImpl's address, not a system thread id.
    if (threadId)
        *threadId = unsigned(reinterpret_cast<uintptr_t>(impl.get()) & 0xFFFFFFFFu);
    return 0;
}

int OSThreadTerminate(COSThread* thread, int exitCode)
{
    if (!thread->valid || !thread->handle)
        return 0;
    DebugOutputF("thread did not stop in time (exit code %d requested); waiting for it", exitCode);
    thread->handle->Wait(OS_INFINITE);
    return 1;
}

// Returns the new value: a counter at 0 gives 1.
int32_t OSAtomicIncrement(int32_t* counter) { return __atomic_add_fetch(counter, 1, __ATOMIC_SEQ_CST); }

int32_t OSAtomicDecrement(int32_t* counter) { return __atomic_sub_fetch(counter, 1, __ATOMIC_SEQ_CST); }

// Relaxed: the store is atomic but puts no other memory access in order.
void OSAtomicSet(int32_t* counter, int32_t value) { __atomic_store_n(counter, value, __ATOMIC_RELAXED); }

OSCriticalSection* OSCriticalSectionInit(OSCriticalSection* section)
{
    // owner may keep an old value, because it is read only while hasOwner is true.
    std::lock_guard<std::mutex> lock(section->mutex);
    section->locked = false;
    section->hasOwner = false;
    section->recursion = 0;
    return section;
}

void OSCriticalSectionDelete(OSCriticalSection*) {}

// The mutex guards just the record and is not held between Enter and Leave. The section itself is
// the locked flag, which is why a different thread can leave it.
void OSCriticalSectionEnter(OSCriticalSection* section, bool keepOwner)
{
    std::unique_lock<std::mutex> lock(section->mutex);
    auto self = std::this_thread::get_id();
    if (section->locked && section->hasOwner && section->owner == self) {
        ++section->recursion;
    } else {
        section->released.wait(lock, [section] { return !section->locked; });
        section->locked = true;
        section->recursion = 1;
        section->owner = self;
    }
    // The latest entry decides. After one thread enters with true and then false, recursion is 2
    // without an owner: its third entry waits until Leave has been called twice.
    section->hasOwner = keepOwner;
}

void OSCriticalSectionLeave(OSCriticalSection* section)
{
    std::lock_guard<std::mutex> lock(section->mutex);
    // Leaving a free section is ignored, which keeps recursion from going below zero.
    if (!section->locked)
        return;
    if (--section->recursion > 0)
        return;
    section->locked = false;
    section->hasOwner = false;
    section->released.notify_one();
}

int FormatDebugText(char* out, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(out, 256, format, args);
    va_end(args);
    if (n < 0) {
        out[0] = '\0';
        return 0;
    }
    // vsnprintf returns the length of the full text: 300 characters leave 255 in the buffer, and
    // 255 is returned.
    return n > 255 ? 255 : n;
}
