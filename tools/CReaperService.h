#pragma once
// One thread that frees what every simulated device queued for deletion, instead of a
// reaper thread per device. A client registers a drain function, signals it from any
// thread and unregisters; the thread runs from the first registration to the last.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "tools/OSTools.h"

class CReaperService {
public:
    using DrainProc = void (*)(void* user);

    // The process's one service, shared by every device.
    static CReaperService& Instance();

    CReaperService() = default;
    // Every client must have unregistered.
    ~CReaperService();
    CReaperService(const CReaperService&) = delete;
    CReaperService& operator=(const CReaperService&) = delete;

    // The client's id, or 0 when the service thread could not be started (errno says why).
    uint64_t Register(DrainProc drain, void* user);
    // Any thread, under any lock: never waits. The drain runs soon on the service thread;
    // a signal that comes while the client's drain runs makes it run once more.
    void Signal(uint64_t id);
    // Waits for a drain of this client in flight, then runs a signalled one on the calling
    // thread, so that nothing queued is left behind; the drain is never called again
    // afterwards. Not from inside a drain.
    void Unregister(uint64_t id);

    // The service thread exists (from the first registration to the last).
    bool Running() const;

private:
    struct Client {
        DrainProc drain = nullptr;
        void* user = nullptr;
        bool signalled = false;
        bool draining = false;
    };

    static uint32_t ThreadProc(void* self);
    void Run();

    // Held by Register and Unregister only: the thread starts and ends under it.
    mutable std::mutex m_lifecycle;
    // After a client's own locks (Signal is called under them): docs/architecture.md (Locks).
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_drained;
    std::unordered_map<uint64_t, Client> m_clients;
    std::deque<uint64_t> m_ready;
    uint64_t m_nextId = 0;
    bool m_quit = false;
    COSThread m_thread;
};
