/*
 * Collects samples and reads percentiles from them by sorting a copy on each request.
 */
#include "bench/CLatencyStats.h"

#include <algorithm>
#include <cmath>

void CLatencyStats::Merge(const CLatencyStats& other)
{
    m_samples.insert(m_samples.end(), other.m_samples.begin(), other.m_samples.end());
}

uint64_t CLatencyStats::Percentile(double p) const
{
    if (m_samples.empty())
        return 0;
    std::vector<uint64_t> sorted(m_samples);
    std::sort(sorted.begin(), sorted.end());
    const double clamped = std::clamp(p, 0.0, 100.0);
    // For p = 50 and 5 samples the rank is ceil(2.5) = 3, the third smallest.
    size_t rank = size_t(std::ceil(clamped / 100.0 * double(sorted.size())));
    // p = 0 gives the smallest sample.
    if (rank == 0)
        rank = 1;
    return sorted[rank - 1];
}

uint64_t CLatencyStats::Max() const
{
    return m_samples.empty() ? 0 : *std::max_element(m_samples.begin(), m_samples.end());
}
