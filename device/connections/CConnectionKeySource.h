#pragma once
#include <atomic>
#include <cstdint>

// Connection keys of one device: they are the session ids clients send back in
// sub-logins, so they must not be guessable from one another or from object addresses.
// A keyed permutation of a counter over 1 .. 2^31-1: non-zero, below 2^31, and never
// repeated for the source's life (until 2^31-1 keys were handed out).
class CConnectionKeySource {
public:
    CConnectionKeySource();
    uint32_t Next();

private:
    uint32_t Permute(uint32_t value) const;

    uint64_t m_roundKeys[4];
    std::atomic<uint32_t> m_counter{0};
};
