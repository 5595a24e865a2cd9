#pragma once
// The periodic-timer service: one steady_clock thread runs every periodic timer of the
// process (file engines' 2 ms pumps, devices' 5-second ticks, the alarm schedule).
//
// Timers of one period share one grid (multiples of the period on the service clock), so
// 1000 timers of 2 ms cost one wake-up per 2 ms, not 1000. A timer's first call comes at
// the next point of its grid, at most one period after the start. A late thread runs each
// due timer once and goes on from the next grid point: no catch-up bursts. Callbacks run
// on the service thread without any lock of the service held, so they may start and kill
// timers. The thread exists from the first timer to the last.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unordered_map>
#include <vector>

using OSTimerCallback = void (*)(uint32_t id, void* user);

class COSTimerService {
public:
    enum class Mode {
        Threaded, // its own thread on steady_clock
        Stepped,  // no thread: the owner calls Step with the time (tests)
    };

    explicit COSTimerService(Mode mode = Mode::Threaded);
    COSTimerService(const COSTimerService&) = delete;
    COSTimerService& operator=(const COSTimerService&) = delete;
    // Kills every timer and waits for the thread.
    ~COSTimerService();

    // Calls `callback(id, user)` every `periodMs`. Returns the timer id, 0 when the period
    // or callback is missing or no thread can be started.
    uint32_t Start(uint32_t periodMs, OSTimerCallback callback, void* user);
    // After Kill returns the callback is not running and never runs again, except when Kill
    // is called on the service thread itself (a callback killing a timer): then it only
    // keeps the timer from running again. Killing the last timer from another thread
    // waits for the service thread to end. False for an unknown id.
    bool Kill(uint32_t id);
    // The timer has nothing to do for `delayMs`: its callback is not called at the points
    // of its grid before then (measured from the pass in progress when called from a
    // callback). Saves the wake-ups of a timer whose work is due far less often than its
    // period, without moving the grid points it runs on.
    bool Defer(uint32_t id, uint32_t delayMs);

    // Stepped mode: runs, on the calling thread, every timer due at `nowMs`, as one wake-up
    // of the thread would; the last Step's time is the clock a new timer's grid starts
    // from (0 before the first). Returns the callbacks run.
    int Step(uint64_t nowMs);

    // The service clock: steady_clock in milliseconds.
    static uint64_t NowMs();

    bool ThreadRunning() const;
    size_t TimerCount() const;
    // Wake-ups that found at least one timer due (Step calls included).
    uint64_t WakeUps() const;

private:
    struct Timer {
        uint32_t id;
        uint32_t period;
        OSTimerCallback callback;
        void* user;
        uint64_t notBefore;
    };
    struct Group {
        uint32_t period;
        uint64_t nextDue;
        // In start order; unordered_map nodes stay put, so the pointers hold until Kill.
        std::vector<Timer*> timers;
    };

    static uint64_t NextGridPoint(uint64_t now, uint32_t period);
    static uint64_t GridPointAtOrAfter(uint64_t time, uint32_t period);
    uint64_t Now() const; // the service clock; the pass's time during a pass
    static void* ThreadMain(void* self);
    void Run();
    // Runs the groups due at `now`; called and returns with `lock` held.
    int RunDue(std::unique_lock<std::mutex>& lock, uint64_t now);
    bool OnServiceThread() const;
    void JoinFinishedThread();

    const Mode mode_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;    // the thread: timers changed
    std::condition_variable changed_; // killers: a callback ended, the thread ended
    std::unordered_map<uint32_t, Timer> timers_;
    std::vector<Group> groups_; // one per period; few
    std::vector<uint32_t> due_; // reused by every wake-up
    uint32_t nextId_ = 1;
    uint32_t running_ = 0; // id of the callback in flight
    std::thread::id serviceThread_{};
    bool threadAlive_ = false;
    bool threadHandle_ = false; // a pthread to join
    pthread_t thread_{};
    uint64_t wakeUps_ = 0;
    uint64_t lastStep_ = 0; // the stepped service's clock
    bool inPass_ = false;
    uint64_t passNow_ = 0;
};

// The process's service: tools is a shared library, so the program, liblumora.so and
// libzadizuri.so all reach this one.
COSTimerService& OSTimerDefaultService();
uint32_t OSTimerStart(uint32_t periodMs, OSTimerCallback callback, void* user);
bool OSTimerKill(uint32_t id);
