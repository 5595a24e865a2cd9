/*
 * Runs the drain callbacks of its clients on one shared thread, which the first Register starts
 * and the last Unregister joins. Signal queues a client's id, and the thread takes ids in order
 * and calls back with m_lock released, so a callback may signal again. m_lock guards the clients,
 * the queue and the flags; m_lifecycle is taken before it and keeps starts and stops of the thread
 * apart.
 */
#include "tools/CReaperService.h"

#include <cerrno>
#include <new>

CReaperService& CReaperService::Instance()
{
    // Never destroyed: a device deleted during static destruction may still unregister.
    static CReaperService* service = new CReaperService;
    return *service;
}

CReaperService::~CReaperService()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Set under the lock, so the thread cannot test the flag, miss the change and then sleep
        // through the wake-up.
        m_quit = true;
    }
    m_wake.notify_all();
    if (m_thread.valid)
        OSHandleWait(&m_thread, OS_INFINITE);
    OSHandleClose(&m_thread);
}

uint64_t CReaperService::Register(DrainProc drain, void* user)
{
    if (!drain)
        return 0;
    std::lock_guard<std::mutex> lifecycle(m_lifecycle);
    if (!m_thread.valid) {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // The Unregister that stopped an earlier thread left this true, and a new thread would
            // end at once.
            m_quit = false;
        }
        if (OSThreadCreate(&m_thread, 0, &CReaperService::ThreadProc, this, 0, nullptr) != 0)
            return 0;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    try {
        const uint64_t id = ++m_nextId;
        m_clients.emplace(id, Client{drain, user, false, false});
        return id;
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return 0; // a thread without clients ends with the next Unregister or the process
    }
}

void CReaperService::Signal(uint64_t id)
{
    bool wake = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_clients.find(id);
        // A client already queued is not queued again: three signals before its drain starts give
        // one drain.
        if (it == m_clients.end() || it->second.signalled)
            return;
        try {
            m_ready.push_back(id);
        } catch (const std::bad_alloc&) {
            return; // the next signal or the client's Unregister drains it
        }
        // Set only after the push worked; a flag without a queue entry would make later signals
        // return early.
        it->second.signalled = true;
        // Only the step from empty to one entry needs a wake-up, since the thread looks at the
        // queue again before it sleeps.
        wake = m_ready.size() == 1;
    }
    if (wake)
        m_wake.notify_one();
}

void CReaperService::Unregister(uint64_t id)
{
    std::lock_guard<std::mutex> lifecycle(m_lifecycle);
    Client last;
    bool remaining;
    {
        std::unique_lock<std::mutex> guard(m_lock);
        auto it = m_clients.find(id);
        if (it == m_clients.end())
            return;
        // After this wait the thread no longer uses the client's `user`. A drain must not
        // unregister its own client, as it would wait for itself. The iterator stays valid because
        // adding and removing clients both need m_lifecycle.
        m_drained.wait(guard, [&] { return !it->second.draining; });
        last = it->second;
        m_clients.erase(it); // its entry in m_ready, if any, is skipped
        remaining = !m_clients.empty();
        if (!remaining)
            m_quit = true;
    }
    // A signal still pending is served here, on the caller's thread and outside m_lock.
    if (last.signalled)
        last.drain(last.user);
    if (remaining)
        return;
    m_wake.notify_all();
    // m_lifecycle is still held, so no Register can start a new thread before this one has ended.
    OSHandleWait(&m_thread, OS_INFINITE);
    OSHandleClose(&m_thread);
}

bool CReaperService::Running() const
{
    std::lock_guard<std::mutex> lifecycle(m_lifecycle);
    return m_thread.valid != 0;
}

uint32_t CReaperService::ThreadProc(void* self)
{
    static_cast<CReaperService*>(self)->Run();
    return 0;
}

void CReaperService::Run()
{
    std::unique_lock<std::mutex> guard(m_lock);
    for (;;) {
        m_wake.wait(guard, [this] { return m_quit || !m_ready.empty(); });
        if (m_quit)
            return; // only once every client has gone, each drained by its Unregister
        const uint64_t id = m_ready.front();
        m_ready.pop_front();
        auto it = m_clients.find(id);
        if (it == m_clients.end())
            continue;
        Client& client = it->second;
        // Cleared before the drain, so a signal that arrives while it runs queues another one
        // instead of being lost.
        client.signalled = false;
        client.draining = true;
        const Client job = client;
        guard.unlock();
        job.drain(job.user);
        guard.lock();
        // Still there: Unregister waits for the drain to end.
        m_clients.find(id)->second.draining = false;
        // Wakes an Unregister that waits for this drain; it rechecks its own client's flag.
        m_drained.notify_all();
    }
}
