#pragma once
#include "net/IIODriver.h"
#include "tools/OSTools.h"

#include <atomic>
#include <condition_variable>
#include <thread>
#include <cstdint>
#include <mutex>
#include <poll.h>
#include <unordered_map>
#include <utility>
#include <vector>

// One worker thread of a socket engine: it polls its sockets and calls their drivers.
// An idle worker blocks in poll() on its sockets and its wake descriptor (an eventfd),
// so it costs nothing; a driver that reports work makes it go round again at once.
//
// Drivers are known by a token, never by address: a poll result for a driver detached
// meanwhile finds no token and is dropped, even if a new socket took the old address.
//
// The list lock is held by the worker while it calls drivers (re-entrant for its holder);
// the registry lock is short and never held while calling a driver.
// Lock order: docs/architecture.md (Locks).



class TPWorker {
public:
    using IIODriver = NET_TOOL::IIODriver;
    using TPPollInterest = NET_TOOL::TPPollInterest;

    explicit TPWorker(int index);
    ~TPWorker();
    TPWorker(const TPWorker&) = delete;
    TPWorker& operator=(const TPWorker&) = delete;

    int Start();
    void Stop();

    // Any thread. Never waits for the worker, so a callback may attach to any worker.
    // Returns the driver's token, or 0 on failure. The token is stored in `published`
    // (when given) before the worker can call the driver: a sender on another thread that
    // reads it there can never miss asking for write interest.
    uint64_t Add(IIODriver* driver, std::atomic<uint64_t>* published = nullptr);
    // Any thread. Returns only when the worker is out of every driver call (a caller on
    // the worker's own thread is inside one and does not wait) and out of any poll() that
    // still watches the driver's descriptor; the driver is never called again.
    void Remove(uint64_t token);
    // Any thread: ask the driver for its poll interest again (data was queued, the
    // connection ended, ...), now or after `delayMs`.
    void RequestRefresh(uint64_t token);
    void RequestRefreshAfter(uint64_t token, int delayMs);
    void Wake();

    int Index() const { return m_index; }
    int DriverCount() const { return m_count.load(std::memory_order_relaxed); }
    // Poll passes made, for measuring idle wake-ups.
    uint64_t PassCount() const { return m_passes.load(std::memory_order_relaxed); }

private:
    struct Entry {
        IIODriver* driver = nullptr;
        SOCKET fd = INVALID_SOCKET;
        short events = 0;
        int pollIndex = -1;
    };

    // Passes that serve only sockets reporting TP_IO_WRITE_AGAIN, between two polls.
    static constexpr int kPassesWithoutPoll = 3;

    static uint32_t ThreadProc(void* self);
    void Run();
    void ApplyPending();
    void Refresh(uint64_t token);
    // HandleIO and a fresh poll interest for a driver still attached; its TPIOResult bits.
    int Serve(uint64_t token, short revents);
    IIODriver* Lookup(uint64_t token);
    int NextTimeout();
    void DrainWake();

    const int m_index;
    int m_wakeFd = -1;
    COSThread m_thread;
    std::atomic<bool> m_quit{false};
    std::atomic<int> m_count{0};
    std::atomic<uint64_t> m_passes{0};

    std::recursive_mutex m_listLock;
    std::atomic<std::thread::id> m_threadId{};

    std::mutex m_registryLock;
    std::unordered_map<uint64_t, Entry> m_entries;
    std::vector<uint64_t> m_refresh;
    std::vector<std::pair<uint64_t, uint64_t>> m_timers; // (steady ms due, token)
    // Poll slots of removed drivers, (index, token), emptied on the next pass without a
    // rebuild: a worker holding every device's listener would otherwise rebuild thousands
    // of slots for each one that closes.
    std::vector<std::pair<int, uint64_t>> m_vacated;
    size_t m_holes = 0; // emptied slots in the poll set
    bool m_changed = true;
    uint64_t m_nextToken = 0;
    // Counts poll-set rebuilds; a remover waits for the next one.
    uint64_t m_generation = 0;
    std::condition_variable m_rebuilt;

    // The worker thread's own poll set; slot 0 is the wake descriptor.
    std::vector<pollfd> m_pollFds;
    std::vector<uint64_t> m_pollTokens;
};
