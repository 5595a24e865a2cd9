#pragma once
#include "net/TPWorker.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// A socket engine: the worker threads to which sockets are attached.
class TPEngine {
public:
    TPEngine() = default;
    ~TPEngine();
    TPEngine(const TPEngine&) = delete;
    TPEngine& operator=(const TPEngine&) = delete;

    int WorkerCount() const { return static_cast<int>(m_workers.size()); }
    TPWorker* Worker(int index) const;
    // Index of the worker with the fewest sockets (the lowest index on ties).
    int LeastLoadedWorker() const;
    // Even ports 10000..19998 in turn, shared by the engine's UDP sockets.
    int NextLocalPort();
    // Poll passes of all workers so far.
    uint64_t PassCount() const;

private:
    friend TPEngine* TPEngineCreate(int workers);
    std::vector<std::unique_ptr<TPWorker>> m_workers;
    std::atomic<int32_t> m_localPortCounter{9999};
};

// (workers, or the number of processors when 0) + 1 worker threads; null on failure.
TPEngine* TPEngineCreate(int workers);
// Sockets must have been detached by their owners before. Null is accepted. Returns 0.
int TPEngineDestroy(TPEngine* engine);
// The process's one shared engine of (processors + 1) workers, which every simulated
// device attaches its sockets to, so that a device costs no thread of its own: the first
// acquire creates it, the release that drops the last reference destroys it. Null when it
// cannot be created (errno tells why). A caller that wants workers of its own uses
// TPEngineCreate.
TPEngine* TPEngineAcquireShared();
// Drops a reference taken by TPEngineAcquireShared; 0, or TPEngineDestroy's result when
// this was the last one. Sockets must have been detached before the last release.
int TPEngineReleaseShared(TPEngine* engine);
// References on the shared engine now (0: it does not exist).
int TPEngineSharedReferences();

// Processors this process may run on (its affinity mask).
int TPProcessorCount();
