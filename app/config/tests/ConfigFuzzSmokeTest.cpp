// Runs the fuzz entry over the seed corpus, every truncation of each seed and a fixed set
// of byte mutations, so the normal test build covers what the fuzzer starts from.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/ConfigFuzzEntry.h"
#include "tools/DebugOutput.h"

TEST(ConfigFuzzSmoke, SeedCorpusTruncationsAndMutations)
{
    SetDebugCapture([](const std::string&) {});
    std::vector<std::vector<uint8_t>> seeds;
    for (const auto& entry : std::filesystem::directory_iterator(TW_CONFIG_CORPUS_DIR)) {
        std::ifstream in(entry.path(), std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ASSERT_GE(seeds.size(), 8u);
    uint32_t state = 2024;
    auto next = [&state] { return state = state * 1103515245u + 12345u; };
    for (const auto& seed : seeds) {
        // Every truncation of the small seeds; of the large ones every 7th.
        const size_t step = seed.size() > 2000 ? 7 : 1;
        for (size_t length = 0; length <= seed.size(); length += step)
            ConfigFuzzOne(seed.data(), length);
        for (int round = 0; round < 200; ++round) {
            std::vector<uint8_t> mutated = seed;
            if (!mutated.empty()) {
                static const uint8_t interesting[] = {'<', '>', '/', '"', '\'', '&', '#', ';', ' ', 0, 0xFF, 0x80};
                for (int k = 0; k < 3; ++k) {
                    const uint32_t r = next();
                    mutated[(r >> 8) % mutated.size()] =
                        (r & 1) ? interesting[(r >> 1) % sizeof interesting] : uint8_t(r >> 24);
                }
            }
            ConfigFuzzOne(mutated.data(), mutated.size());
        }
    }
    SetDebugCapture({});
}
