/*
 * Runs periodic callbacks from one loop. Timers live in a map; a group per period points to its
 * timers and holds their shared next due time. Start adds a timer and, in threaded mode, creates
 * the thread if none is alive; Run sleeps until the earliest group is due and calls RunDue, which
 * Step calls directly in stepped mode. One mutex guards the shared state and is released around
 * each callback, so timers can change in the middle of a pass.
 */
#include "tools/OSTimer.h"

#include "tools/DebugOutput.h"
#include "tools/OSTools.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <pthread.h>

COSTimerService::COSTimerService(Mode mode) : mode_(mode) {}

COSTimerService::~COSTimerService()
{
    std::unique_lock<std::mutex> lock(mutex_);
    timers_.clear();
    groups_.clear();
    wake_.notify_all();
    // With the map empty, Run leaves its loop once a callback in flight has returned. Waiting for
    // both keeps the members alive as long as the thread uses them.
    changed_.wait(lock, [this] { return running_ == 0 && !threadAlive_; });
    JoinFinishedThread();
}

uint64_t COSTimerService::NowMs()
{
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

uint64_t COSTimerService::NextGridPoint(uint64_t now, uint32_t period)
{
    // Strictly after now: with period 2000, both 4000 and 5000 give 6000.
    return (now / period + 1) * period;
}

uint64_t COSTimerService::GridPointAtOrAfter(uint64_t time, uint32_t period)
{
    // Keeps a time already on the grid: with period 2000, 4000 stays and 4001 gives 6000. A
    // notBefore of 0 gives 0, so an undeferred timer does not hold its group back.
    return (time + period - 1) / period * period;
}

uint64_t COSTimerService::Now() const
{
    // During a pass the clock stands still, so timers started or deferred by a callback are
    // measured from the same time RunDue uses to move the groups on.
    if (inPass_)
        return passNow_;
    return mode_ == Mode::Threaded ? NowMs() : lastStep_;
}

uint32_t COSTimerService::Start(uint32_t periodMs, OSTimerCallback callback, void* user)
{
    if (periodMs == 0 || callback == nullptr)
        return 0;
    std::unique_lock<std::mutex> lock(mutex_);
    uint32_t id;
    // After the counter wraps, ids still in use are passed over; 0 is kept out because it reports
    // failure.
    do {
        id = nextId_++;
        if (nextId_ == 0)
            nextId_ = 1;
    } while (id == 0 || timers_.count(id) != 0);

    if (mode_ == Mode::Threaded && !threadAlive_) {
        // A thread that ended with the last timer released the lock for good before we
        // took it: joining it here cannot wait for us.
        JoinFinishedThread();
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, std::max<size_t>(OS_DEFAULT_STACK_SIZE, PTHREAD_STACK_MIN));
        // Created under the lock, so the new thread waits at the top of Run until the timer is in
        // the map; otherwise it could find no timers and end.
        const int rc = pthread_create(&thread_, &attr, &COSTimerService::ThreadMain, this);
        pthread_attr_destroy(&attr);
        if (rc != 0) {
            DebugOutputF("timer service: no thread (error %d)\n", rc);
            return 0;
        }
        threadAlive_ = true;
        threadHandle_ = true;
    }

    Timer* timer = &timers_.emplace(id, Timer{id, periodMs, callback, user, 0}).first->second;
    const uint64_t next = NextGridPoint(Now(), periodMs);
    auto group = std::find_if(groups_.begin(), groups_.end(),
                              [periodMs](const Group& g) { return g.period == periodMs; });
    if (group == groups_.end()) {
        groups_.push_back(Group{periodMs, next, {}});
        group = groups_.end() - 1;
    }
    // The group may be waiting for a deferred timer: the new one runs at the next point.
    group->nextDue = std::min(group->nextDue, next);
    group->timers.push_back(timer);
    wake_.notify_one();
    return id;
}

bool COSTimerService::Kill(uint32_t id)
{
    std::unique_lock<std::mutex> lock(mutex_);
    auto it = timers_.find(id);
    if (it == timers_.end())
        return false;
    // The group's pointer must go before the map node it points to. An empty group goes too, or
    // its due time would keep waking the thread.
    for (auto g = groups_.begin(); g != groups_.end(); ++g) {
        auto pos = std::find(g->timers.begin(), g->timers.end(), &it->second);
        if (pos == g->timers.end())
            continue;
        g->timers.erase(pos);
        if (g->timers.empty())
            groups_.erase(g);
        break;
    }
    timers_.erase(it);
    // A callback waiting below for running_ to change would wait for itself.
    if (OnServiceThread())
        return true;
    changed_.wait(lock, [&] { return running_ != id; });
    if (timers_.empty() && mode_ == Mode::Threaded) {
        wake_.notify_all();
        // Another thread may start a timer during this wait. The service thread then lives on, and
        // waiting for its end alone might not finish.
        changed_.wait(lock, [this] { return !threadAlive_ || !timers_.empty(); });
        JoinFinishedThread();
    }
    return true;
}

bool COSTimerService::Defer(uint32_t id, uint32_t delayMs)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = timers_.find(id);
    if (it == timers_.end())
        return false;
    const uint64_t now = Now();
    it->second.notBefore = now + delayMs;
    // Moves the due time only earlier. At 5000 with period 2000 and delay 2500, notBefore is 7500
    // and the wanted point 8000; a due time of 6000 stays, and that pass skips the timer.
    for (Group& g : groups_)
        if (g.period == it->second.period)
            g.nextDue = std::min(g.nextDue, std::max(NextGridPoint(now, g.period),
                                                     GridPointAtOrAfter(it->second.notBefore, g.period)));
    wake_.notify_one();
    return true;
}

int COSTimerService::Step(uint64_t nowMs)
{
    if (mode_ != Mode::Stepped)
        return 0;
    std::unique_lock<std::mutex> lock(mutex_);
    // Makes the caller count as the service thread, so a Kill from one of its callbacks returns
    // without waiting.
    serviceThread_ = std::this_thread::get_id();
    lastStep_ = nowMs;
    ++wakeUps_;
    const int ran = RunDue(lock, nowMs);
    serviceThread_ = std::thread::id{};
    return ran;
}

bool COSTimerService::ThreadRunning() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return threadAlive_;
}

size_t COSTimerService::TimerCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return timers_.size();
}

uint64_t COSTimerService::WakeUps() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return wakeUps_;
}

void* COSTimerService::ThreadMain(void* self)
{
    OSInstallAltSignalStack();
    static_cast<COSTimerService*>(self)->Run();
    return nullptr;
}

void COSTimerService::Run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    serviceThread_ = std::this_thread::get_id();
    while (!timers_.empty()) {
        uint64_t due = UINT64_MAX;
        for (const Group& g : groups_)
            due = std::min(due, g.nextDue);
        const uint64_t now = NowMs();
        if (now < due) {
            // Whatever ends the wait, the due times are read again, since timers may have been
            // added, killed or deferred meanwhile.
            wake_.wait_until(lock, std::chrono::steady_clock::time_point(std::chrono::milliseconds(due)));
            ++wakeUps_;
            continue;
        }
        RunDue(lock, now);
    }
    serviceThread_ = std::thread::id{};
    // Set in the same hold of the lock that found the map empty: a Start either adds its timer
    // before that check or sees no live thread and creates one.
    threadAlive_ = false;
    changed_.notify_all();
}

int COSTimerService::RunDue(std::unique_lock<std::mutex>& lock, uint64_t now)
{
    // Holds ids, not pointers, because a callback may kill a timer and free its node while the
    // lock is released.
    due_.clear();
    bool any = false;
    for (Group& g : groups_) {
        if (g.nextDue > now)
            continue;
        any = true;
        for (const Timer* t : g.timers)
            if (t->notBefore <= now)
                due_.push_back(t->id);
    }
    if (!any)
        return 0;
    inPass_ = true;
    passNow_ = now;
    int ran = 0;
    // Index loop: a callback may start timers, which never touches due_.
    for (size_t i = 0; i < due_.size(); ++i) {
        auto it = timers_.find(due_[i]);
        if (it == timers_.end())
            continue; // killed by an earlier callback of this pass
        // A copy, since a Kill during the call can erase the map entry.
        const Timer timer = it->second;
        running_ = timer.id;
        lock.unlock();
        timer.callback(timer.id, timer.user);
        lock.lock();
        running_ = 0;
        changed_.notify_all();
        ++ran;
    }
    inPass_ = false;
    // From the present, not from the missed point: a late pass runs each timer once. A
    // group whose timers are all deferred waits for the first point one of them wants.
    for (Group& g : groups_) {
        if (g.nextDue > now)
            continue;
        uint64_t wanted = UINT64_MAX;
        for (const Timer* t : g.timers)
            wanted = std::min(wanted, t->notBefore);
        // After a pass at 5000 with period 2000, a group with an undeferred timer is next due at
        // 6000; one whose only timer is deferred to 7500, at 8000.
        g.nextDue = std::max(NextGridPoint(now, g.period), GridPointAtOrAfter(wanted, g.period));
    }
    return ran;
}

bool COSTimerService::OnServiceThread() const
{
    return serviceThread_ == std::this_thread::get_id();
}

void COSTimerService::JoinFinishedThread()
{
    if (!threadHandle_ || threadAlive_)
        return;
    // Called with the mutex held. The thread clears threadAlive_ under that mutex, so it has
    // already released it and the join cannot deadlock.
    threadHandle_ = false;
    pthread_join(thread_, nullptr);
}

COSTimerService& OSTimerDefaultService()
{
    // Never destroyed: a timer killed by another static's destructor must still find it.
    static COSTimerService* service = new COSTimerService();
    return *service;
}

uint32_t OSTimerStart(uint32_t periodMs, OSTimerCallback callback, void* user)
{
    return OSTimerDefaultService().Start(periodMs, callback, user);
}

bool OSTimerKill(uint32_t id)
{
    return OSTimerDefaultService().Kill(id);
}
