/*
 * Appends posts in arrival order under one mutex and wakes the waiters on each append; readers get
 * copies or counts taken under that same mutex.
 */
#include "app/manager/testing/CRecordingStateSink.h"

#include <algorithm>
#include <chrono>

void CRecordingStateSink::PostSimulatorState(int simulatorID, int state)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_posts.emplace_back(simulatorID, state);
    m_posted.notify_all();
}

std::vector<CRecordingStateSink::Post> CRecordingStateSink::Posts() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_posts;
}

int CRecordingStateSink::Count(int simulatorID, int state) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return int(std::count(m_posts.begin(), m_posts.end(), Post{simulatorID, state}));
}

bool CRecordingStateSink::WaitFor(int simulatorID, int state, int count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_lock);
    // The predicate runs before the first sleep, so posts made earlier count as well. A wake for
    // another pair only leads to a recount and more waiting.
    return m_posted.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return std::count(m_posts.begin(), m_posts.end(), Post{simulatorID, state}) >= count;
    });
}

void CRecordingStateSink::Clear()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_posts.clear();
}
