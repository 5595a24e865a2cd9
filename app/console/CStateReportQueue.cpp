/*
 * Batches reports by swapping two vectors under a mutex, so the applier runs with no lock held and
 * pushes can go on meanwhile.
 */
#include "app/console/CStateReportQueue.h"

CStateReportQueue::CStateReportQueue(Poster poster, Applier apply)
    : m_poster(std::move(poster)), m_apply(std::move(apply))
{
}

void CStateReportQueue::Push(int simulatorId, int state)
{
    bool first;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Read before the append: later pushes find the queue non-empty and rely on the drain
        // already posted.
        first = m_waiting.empty();
        m_waiting.push_back({simulatorId, state});
    }
    if (first)
        m_poster([this] { Drain(); });
}

void CStateReportQueue::Drain()
{
    // Emptied before the swap, or reports already applied would go back into the waiting queue.
    m_batch.clear();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_batch.swap(m_waiting);
    }
    if (!m_batch.empty())
        m_apply(m_batch);
}
