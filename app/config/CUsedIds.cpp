/*
 * Keeps the runs disjoint with at least one free id between neighbours, which Insert upholds by
 * merging and Erase by splitting, so SmallestFree needs to look only at the first run.
 */
#include "app/config/CUsedIds.h"

#include <iterator>

void CUsedIds::Insert(int32_t id)
{
    if (id < 0)
        return;
    auto next = m_runs.upper_bound(id);
    if (next != m_runs.begin()) {
        auto run = std::prev(next);
        if (run->second >= id)
            return;
        if (run->second == id - 1) {
            run->second = id;
            // With runs 1-3 and 5-9, inserting 4 lengthens the first to 1-4 and then absorbs the
            // second, leaving 1-9.
            if (next != m_runs.end() && next->first == id + 1) {
                run->second = next->second;
                m_runs.erase(next);
            }
            return;
        }
    }
    if (next != m_runs.end() && next->first == id + 1) {
        const int32_t last = next->second;
        m_runs.erase(next);
        m_runs.emplace(id, last);
        return;
    }
    m_runs.emplace(id, id);
}

void CUsedIds::Erase(int32_t id)
{
    auto next = m_runs.upper_bound(id);
    if (next == m_runs.begin())
        return;
    auto run = std::prev(next);
    if (run->second < id)
        return;
    // Copied before the run is erased or cut; removing 5 from 3-9 leaves 3-4 and 6-9.
    const int32_t first = run->first;
    const int32_t last = run->second;
    if (first == id)
        m_runs.erase(run);
    else
        run->second = id - 1;
    if (last > id)
        m_runs.emplace(id + 1, last);
}

int32_t CUsedIds::SmallestFree() const
{
    if (m_runs.empty() || m_runs.begin()->first != 0)
        return 0;
    // A run up to INT32_MAX would take 2^31 records; memory ends long before.
    return m_runs.begin()->second + 1;
}
