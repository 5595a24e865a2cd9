// A socket engine: its workers created and ended together, the process's one shared
// engine that every device takes a reference on, and the choice of a worker for a socket.
#include "net/TPEngine.h"

#include <csignal>
#include <mutex>
#include <new>
#include <sched.h>
#include <sys/resource.h>
#include <thread>
#include <utility>

namespace {

// A peer that resets while we write must not kill the process, and a simulator with many
// devices needs far more than the default 1024 descriptors.
void PrepareProcess()
{
    static std::once_flag once;
    std::call_once(once, [] {
        signal(SIGPIPE, SIG_IGN);
        rlimit limit{};
        if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
            limit.rlim_cur = limit.rlim_max;
            setrlimit(RLIMIT_NOFILE, &limit);
        }
    });
}

struct SharedEngine {
    std::mutex lock;
    TPEngine* engine = nullptr;
    int references = 0;
};

SharedEngine& Shared()
{
    static SharedEngine shared;
    return shared;
}

} // namespace

int TPProcessorCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0)
            return n;
    }
    unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? static_cast<int>(n) : 1;
}

TPEngine::~TPEngine()
{
    for (auto& worker : m_workers)
        worker->Stop();
}

TPWorker* TPEngine::Worker(int index) const
{
    if (index < 0 || index >= WorkerCount())
        return nullptr;
    return m_workers[static_cast<size_t>(index)].get();
}

int TPEngine::LeastLoadedWorker() const
{
    int best = 0;
    for (int i = 1; i < WorkerCount(); ++i) {
        if (m_workers[static_cast<size_t>(i)]->DriverCount() < m_workers[static_cast<size_t>(best)]->DriverCount())
            best = i;
    }
    return best;
}

int TPEngine::NextLocalPort()
{
    // The counter holds the last port handed out plus one; wrapping is part of the same
    // exchange, so two sockets are never offered a port from a half-done wrap.
    int32_t current = m_localPortCounter.load(std::memory_order_relaxed);
    for (;;) {
        int32_t port = current + 1;
        if (port >= 20000 || port < 10000)
            port = 10000;
        if (m_localPortCounter.compare_exchange_weak(current, port + 1, std::memory_order_relaxed))
            return port;
    }
}

uint64_t TPEngine::PassCount() const
{
    uint64_t total = 0;
    for (const auto& worker : m_workers)
        total += worker->PassCount();
    return total;
}

TPEngine* TPEngineCreate(int workers)
{
    if (workers < 0)
        return nullptr;
    PrepareProcess();
    int count = (workers == 0 ? TPProcessorCount() : workers) + 1;
    std::unique_ptr<TPEngine> engine(new (std::nothrow) TPEngine);
    if (!engine)
        return nullptr;
    try {
        engine->m_workers.reserve(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            engine->m_workers.push_back(std::make_unique<TPWorker>(i));
            if (engine->m_workers.back()->Start() != 0)
                return nullptr; // the engine's destructor stops the workers started so far
        }
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return engine.release();
}

int TPEngineDestroy(TPEngine* engine)
{
    delete engine;
    return 0;
}

TPEngine* TPEngineAcquireShared()
{
    SharedEngine& shared = Shared();
    std::lock_guard<std::mutex> guard(shared.lock);
    if (!shared.engine) {
        shared.engine = TPEngineCreate(0);
        if (!shared.engine)
            return nullptr;
    }
    ++shared.references;
    return shared.engine;
}

int TPEngineReleaseShared(TPEngine* engine)
{
    SharedEngine& shared = Shared();
    TPEngine* last = nullptr;
    {
        std::lock_guard<std::mutex> guard(shared.lock);
        if (!engine || engine != shared.engine || shared.references <= 0)
            return -1;
        if (--shared.references == 0)
            last = std::exchange(shared.engine, nullptr);
    }
    // Outside the lock: joining the workers must not hold up a device starting meanwhile,
    // which then simply creates a new engine.
    return last ? TPEngineDestroy(last) : 0;
}

int TPEngineSharedReferences()
{
    SharedEngine& shared = Shared();
    std::lock_guard<std::mutex> guard(shared.lock);
    return shared.references;
}
