#pragma once
// Latency samples in microseconds and their percentiles.
#include <cstddef>
#include <cstdint>
#include <vector>

class CLatencyStats {
public:
    void Add(uint64_t micros) { m_samples.push_back(micros); }
    void Merge(const CLatencyStats& other);
    size_t Count() const { return m_samples.size(); }
    // p in [0, 100]; 0 when there is no sample. Nearest-rank on a sorted copy.
    uint64_t Percentile(double p) const;
    uint64_t Max() const;

private:
    std::vector<uint64_t> m_samples;
};
