#pragma once
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "app/manager/ISimulatorStateSink.h"

// Records every post; tests wait, bounded, for the ones the manager's worker makes.
class CRecordingStateSink : public ISimulatorStateSink {
public:
    using Post = std::pair<int, int>; // (simulator id, state)

    void PostSimulatorState(int simulatorID, int state) override;

    std::vector<Post> Posts() const;
    int Count(int simulatorID, int state) const;
    // True once `count` posts of (simulator, state) arrived, false after `timeoutMs`.
    bool WaitFor(int simulatorID, int state, int count = 1, int timeoutMs = 10000) const;
    void Clear();

private:
    mutable std::mutex m_lock;
    mutable std::condition_variable m_posted;
    std::vector<Post> m_posts;
};
