#pragma once
// The hand-off of device state reports from the manager's threads to the UI thread.
// Push never waits for the UI thread (the caller may hold the manager's stop lock, which
// the UI thread takes): it appends under a short lock of its own and, when the queue was
// empty, asks the poster for one drain on the UI thread. The drain takes the whole batch.
#include "app/manager/ISimulatorStateSink.h"

#include <functional>
#include <mutex>
#include <vector>

struct StateReport {
    int simulatorId = 0;
    int state = 0;
};

class CStateReportQueue : public ISimulatorStateSink {
public:
    // Runs the given call later on the UI thread; must not block or call back.
    using Poster = std::function<void(std::function<void()>)>;
    using Applier = std::function<void(const std::vector<StateReport>&)>;

    CStateReportQueue(Poster poster, Applier apply);

    void Push(int simulatorId, int state);  // any thread
    void PostSimulatorState(int simulatorID, int state) override { Push(simulatorID, state); }
    void Drain();                           // UI thread: applies every waiting report

private:
    Poster m_poster;
    Applier m_apply;
    std::mutex m_mutex;  // taken last, held for an append or a swap only
    std::vector<StateReport> m_waiting;
    std::vector<StateReport> m_batch;  // UI thread only
};
