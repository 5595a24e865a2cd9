/*
 * Adds 1 to 100 to two sets, the upper half in descending order, merges them and checks
 * percentiles, so the results depend on ordering across both sets.
 */
#include <gtest/gtest.h>

#include "bench/CLatencyStats.h"

TEST(LatencyStats, NearestRankPercentiles)
{
    CLatencyStats empty;
    EXPECT_EQ(empty.Percentile(99), 0u);

    CLatencyStats a;
    CLatencyStats b;
    for (uint64_t v = 100; v >= 51; --v)
        a.Add(v);
    for (uint64_t v = 1; v <= 50; ++v)
        b.Add(v);
    a.Merge(b);
    ASSERT_EQ(a.Count(), 100u);
    EXPECT_EQ(a.Percentile(0), 1u);
    EXPECT_EQ(a.Percentile(50), 50u);
    EXPECT_EQ(a.Percentile(99), 99u);
    // Fractional ranks round up.
    EXPECT_EQ(a.Percentile(99.5), 100u);
    EXPECT_EQ(a.Percentile(100), 100u);
    EXPECT_EQ(a.Max(), 100u);
}
