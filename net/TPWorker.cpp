#include "net/TPWorker.h"

#include "tools/DebugOutput.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <new>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

uint64_t SteadyMs()
{
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

} // namespace

TPWorker::TPWorker(int index) : m_index(index) {}

TPWorker::~TPWorker()
{
    Stop();
    if (m_wakeFd >= 0)
        close(m_wakeFd);
}

int TPWorker::Start()
{
    m_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_wakeFd < 0)
        return -1;
    if (OSThreadCreate(&m_thread, 0, &TPWorker::ThreadProc, this, 0, nullptr) != 0)
        return -1;
    return 0;
}

void TPWorker::Stop()
{
    if (!m_thread.valid)
        return;
    {
        std::lock_guard<std::mutex> registry(m_registryLock);
        m_quit.store(true, std::memory_order_release);
        m_rebuilt.notify_all();
    }
    Wake();
    OSHandleWait(&m_thread, OS_INFINITE);
    OSHandleClose(&m_thread);
}

uint64_t TPWorker::Add(IIODriver* driver, std::atomic<uint64_t>* published)
{
    uint64_t token = 0;
    {
        std::lock_guard<std::mutex> registry(m_registryLock);
        try {
            token = ++m_nextToken;
            m_entries.emplace(token, Entry{driver, INVALID_SOCKET, 0, -1});
            m_refresh.push_back(token);
        } catch (const std::bad_alloc&) {
            m_entries.erase(token);
            return 0;
        }
        m_changed = true;
        m_count.fetch_add(1, std::memory_order_relaxed);
        if (published)
            published->store(token, std::memory_order_release);
    }
    Wake();
    return token;
}

void TPWorker::Remove(uint64_t token)
{
    uint64_t generation;
    bool watched;
    {
        std::lock_guard<std::recursive_mutex> list(m_listLock);
        std::lock_guard<std::mutex> registry(m_registryLock);
        auto it = m_entries.find(token);
        if (it == m_entries.end())
            return;
        // Only the worker changes its poll set, and never while it polls: a slot without
        // a descriptor (a connection that ended, one attached since the last rebuild) is
        // held open by no poll.
        const int slot = it->second.pollIndex;
        watched = slot >= 0 && m_pollFds[static_cast<size_t>(slot)].fd >= 0;
        m_entries.erase(it);
        try {
            m_vacated.emplace_back(slot, token);
        } catch (const std::bad_alloc&) {
            m_changed = true;
        }
        m_count.fetch_sub(1, std::memory_order_relaxed);
        generation = m_generation;
    }
    // Closing connections that ended must not cost a worker pass each: a reaper closing
    // thousands of them one after another would fall behind the clients' connects.
    if (!watched || m_threadId.load() == std::this_thread::get_id())
        return; // (on the worker's thread: inside a driver call, not polling)
    // A poll() in progress holds the descriptor's file open: closing it now would leave a
    // listening socket accepting (and its port taken) until that poll returns.
    Wake();
    std::unique_lock<std::mutex> registry(m_registryLock);
    m_rebuilt.wait(registry, [&] { return m_generation != generation || m_quit.load(); });
}

void TPWorker::RequestRefresh(uint64_t token)
{
    bool first;
    {
        std::lock_guard<std::mutex> registry(m_registryLock);
        first = m_refresh.empty();
        try {
            m_refresh.push_back(token);
        } catch (const std::bad_alloc&) {
            // A full rebuild asks every driver again.
            m_changed = true;
            first = true;
        }
    }
    // A non-empty list already has a wake on its way.
    if (first)
        Wake();
}

void TPWorker::RequestRefreshAfter(uint64_t token, int delayMs)
{
    {
        std::lock_guard<std::mutex> registry(m_registryLock);
        try {
            m_timers.emplace_back(SteadyMs() + static_cast<uint64_t>(std::max(delayMs, 0)), token);
        } catch (const std::bad_alloc&) {
            m_refresh.push_back(token);
        }
    }
    Wake();
}

void TPWorker::Wake()
{
    if (m_wakeFd < 0)
        return;
    uint64_t one = 1;
    while (write(m_wakeFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void TPWorker::DrainWake()
{
    uint64_t value;
    while (read(m_wakeFd, &value, sizeof value) < 0 && errno == EINTR) {
    }
}

uint32_t TPWorker::ThreadProc(void* self)
{
    static_cast<TPWorker*>(self)->Run();
    return 0;
}

NET_TOOL::IIODriver* TPWorker::Lookup(uint64_t token)
{
    std::lock_guard<std::mutex> registry(m_registryLock);
    auto it = m_entries.find(token);
    return it == m_entries.end() ? nullptr : it->second.driver;
}

void TPWorker::Refresh(uint64_t token)
{
    IIODriver* driver = Lookup(token);
    if (!driver)
        return;
    TPPollInterest interest;
    driver->FillFdSets(&interest);
    if (interest.fd < 0)
        interest.events = 0;
    std::lock_guard<std::mutex> registry(m_registryLock);
    auto it = m_entries.find(token);
    if (it == m_entries.end())
        return;
    Entry& entry = it->second;
    entry.fd = interest.fd;
    entry.events = interest.events;
    if (entry.pollIndex >= 0) {
        pollfd& slot = m_pollFds[static_cast<size_t>(entry.pollIndex)];
        slot.fd = entry.events ? entry.fd : -1;
        slot.events = entry.events;
    }
}

int TPWorker::Serve(uint64_t token, short revents)
{
    IIODriver* driver = Lookup(token);
    if (!driver)
        return 0;
    int result = driver->HandleIO(revents);
    Refresh(token);
    return result;
}

void TPWorker::ApplyPending()
{
    std::vector<uint64_t> todo;
    {
        std::lock_guard<std::mutex> registry(m_registryLock);
        todo.swap(m_refresh);
        if (!m_timers.empty()) {
            uint64_t now = SteadyMs();
            auto due = std::stable_partition(m_timers.begin(), m_timers.end(),
                                             [now](const auto& t) { return t.first > now; });
            for (auto it = due; it != m_timers.end(); ++it)
                todo.push_back(it->second);
            m_timers.erase(due, m_timers.end());
        }
    }
    for (uint64_t token : todo)
        Refresh(token);

    std::lock_guard<std::mutex> registry(m_registryLock);
    if (!m_vacated.empty()) {
        for (auto [slot, token] : m_vacated) {
            // A rebuild since the removal has left the driver out already.
            if (slot >= 0 && size_t(slot) < m_pollTokens.size() && m_pollTokens[size_t(slot)] == token) {
                m_pollFds[size_t(slot)].fd = -1;
                m_pollTokens[size_t(slot)] = 0;
                ++m_holes;
            }
        }
        m_vacated.clear();
        // Compact once the holes outnumber the sockets.
        if (m_holes > m_entries.size())
            m_changed = true;
        ++m_generation;
        m_rebuilt.notify_all();
    }
    if (!m_changed)
        return;
    m_changed = false;
    m_holes = 0;
    ++m_generation;
    m_rebuilt.notify_all();
    m_pollFds.clear();
    m_pollTokens.clear();
    m_pollFds.push_back(pollfd{m_wakeFd, POLLIN, 0});
    m_pollTokens.push_back(0);
    for (auto& [token, entry] : m_entries) {
        entry.pollIndex = static_cast<int>(m_pollFds.size());
        m_pollFds.push_back(pollfd{entry.events ? entry.fd : -1, entry.events, 0});
        m_pollTokens.push_back(token);
    }
}

int TPWorker::NextTimeout()
{
    std::lock_guard<std::mutex> registry(m_registryLock);
    if (m_timers.empty())
        return -1;
    uint64_t due = UINT64_MAX;
    for (const auto& t : m_timers)
        due = std::min(due, t.first);
    uint64_t now = SteadyMs();
    if (due <= now)
        return 0;
    return static_cast<int>(std::min<uint64_t>(due - now, INT_MAX));
}

void TPWorker::Run()
{
    OSInstallAltSignalStack();
    m_threadId.store(std::this_thread::get_id());
    bool busy = false;
    // Sockets that may be written again without a poll, and how many passes ran so.
    std::vector<uint64_t> writeAgain, next;
    int passesWithoutPoll = 0;
    while (!m_quit.load(std::memory_order_acquire)) {
        {
            std::lock_guard<std::recursive_mutex> list(m_listLock);
            ApplyPending();
        }
        if (!writeAgain.empty() && passesWithoutPoll < kPassesWithoutPoll) {
            // Every other socket waits for the next poll: bounded by the pass limit.
            ++passesWithoutPoll;
            m_passes.fetch_add(1, std::memory_order_relaxed);
            next.clear();
            std::lock_guard<std::recursive_mutex> list(m_listLock);
            for (uint64_t token : writeAgain) {
                if (Serve(token, POLLOUT) & NET_TOOL::TP_IO_WRITE_AGAIN)
                    next.push_back(token);
            }
            writeAgain.swap(next);
            busy = true;
            continue;
        }
        passesWithoutPoll = 0;
        writeAgain.clear();

        int timeout = busy ? 0 : NextTimeout();
        int ready = poll(m_pollFds.data(), m_pollFds.size(), timeout);
        m_passes.fetch_add(1, std::memory_order_relaxed);
        busy = false;
        if (ready < 0) {
            if (errno != EINTR) {
                DebugOutputF("TPWorker %d: poll failed, errno %d\n", m_index, errno);
                usleep(5000); // no spinning on a persistent failure
            }
            continue;
        }
        if (ready == 0 || m_quit.load(std::memory_order_acquire))
            continue;

        std::lock_guard<std::recursive_mutex> list(m_listLock);
        if (m_pollFds[0].revents)
            DrainWake();
        // A driver called here may attach or detach: that changes the registry, never
        // this poll set, which is rebuilt at the start of the next pass.
        for (size_t i = 1; i < m_pollFds.size(); ++i) {
            short revents = m_pollFds[i].revents;
            if (!revents)
                continue;
            int result = Serve(m_pollTokens[i], revents);
            if (result & NET_TOOL::TP_IO_BUSY)
                busy = true;
            if (result & NET_TOOL::TP_IO_WRITE_AGAIN)
                writeAgain.push_back(m_pollTokens[i]);
        }
    }
}
