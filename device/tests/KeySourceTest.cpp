/*
 * Draws keys from CConnectionKeySource and checks their range, their uniqueness within one source
 * and that they are not a plain count.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "device/connections/CConnectionKeySource.h"

TEST(ConnectionKeys, NonZeroBelow2To31AndNeverRepeated)
{
    CConnectionKeySource keys;
    std::unordered_set<uint32_t> seen;
    for (int i = 0; i < 200000; ++i) {
        uint32_t k = keys.Next();
        ASSERT_NE(k, 0u);
        ASSERT_LT(k, 0x80000000u);
        ASSERT_TRUE(seen.insert(k).second) << "key repeated after " << i;
    }
}

TEST(ConnectionKeys, SequencesDifferBetweenDevicesAndDoNotCount)
{
    CConnectionKeySource a, b;
    int same = 0, consecutive = 0;
    uint32_t previous = a.Next();
    for (int i = 0; i < 1000; ++i) {
        uint32_t ka = a.Next();
        same += ka == b.Next();
        consecutive += ka == previous + 1;
        previous = ka;
    }
    // Not 0: unrelated keys may still coincide or follow on by chance, though hardly three times
    // in 1000 draws.
    EXPECT_LT(same, 3);
    EXPECT_LT(consecutive, 3);
}
