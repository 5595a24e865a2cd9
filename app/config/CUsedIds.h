#pragma once
// The non-negative ids in use, kept as runs of consecutive numbers, so the smallest free
// id is found in O(log n) however the ids were added and removed.
#include <cstdint>
#include <map>

class CUsedIds {
public:
    // Ids below 0 are ignored: they never compete for a new id.
    void Insert(int32_t id);
    void Erase(int32_t id);
    void Clear() { m_runs.clear(); }
    int32_t SmallestFree() const;

    // Replaces the set with the keys of an ordered map.
    template <typename Map>
    void Assign(const Map& records)
    {
        Clear();
        for (auto it = records.lower_bound(0); it != records.end(); ++it)
            Insert(it->first); // in order: each insert extends the last run or starts one
    }

private:
    std::map<int32_t, int32_t> m_runs; // first id of a run -> its last id
};
