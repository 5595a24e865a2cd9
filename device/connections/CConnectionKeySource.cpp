/*
 * Turns a running counter into connection keys by a keyed permutation whose round keys are drawn
 * at random once, in the constructor. The atomic counter is the only state that changes later, so
 * threads may call Next at the same time.
 */
#include "device/connections/CConnectionKeySource.h"

#include <random>

namespace {

constexpr uint32_t kLimit = 0x80000000u;

uint32_t Round(uint32_t half, uint64_t key)
{
    uint64_t h = (uint64_t(half) ^ key) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return uint32_t(h) & 0xFFFFu;
}

} // namespace

CConnectionKeySource::CConnectionKeySource()
{
    std::random_device entropy;
    for (uint64_t& key : m_roundKeys)
        key = (uint64_t(entropy()) << 32) | entropy();
}

// A four-round Feistel network on 32 bits: a bijection.
uint32_t CConnectionKeySource::Permute(uint32_t value) const
{
    uint32_t left = value >> 16;
    uint32_t right = value & 0xFFFFu;
    for (uint64_t key : m_roundKeys) {
        uint32_t next = left ^ Round(right, key);
        left = right;
        right = next;
    }
    return (left << 16) | right;
}

uint32_t CConnectionKeySource::Next()
{
    // Yields 1 for counter 0 and 2^31-1 for counter 2^31-2, then starts over at 1.
    uint32_t n = m_counter.fetch_add(1, std::memory_order_relaxed) % (kLimit - 1) + 1;
    // Walking the cycle until it lands in 1 .. 2^31-1 keeps the map one-to-one there.
    uint32_t key = n;
    // This must end: the cycle leads back to n, which is itself in range.
    do
        key = Permute(key);
    while (key == 0 || key >= kLimit);
    return key;
}
