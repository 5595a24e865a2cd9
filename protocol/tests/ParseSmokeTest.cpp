// Runs the fuzz entry over the seed corpus, every truncation of each seed and a fixed set
// of byte mutations, so the normal (gcc) test build covers what the fuzzer starts from.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/ProtocolFuzzEntry.h"
#include "tools/DebugOutput.h"

namespace {

std::vector<std::vector<uint8_t>> Seeds()
{
    std::vector<std::vector<uint8_t>> seeds;
    for (const auto& entry : std::filesystem::directory_iterator(TW_PROTOCOL_CORPUS_DIR)) {
        std::ifstream in(entry.path(), std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return seeds;
}

class ParseSmoke : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetDebugCapture([](const std::string&) {});
    }
    void TearDown() override { SetDebugCapture({}); }
};

} // namespace

TEST_F(ParseSmoke, SeedCorpusTruncationsAndMutations)
{
    const auto seeds = Seeds();
    ASSERT_GE(seeds.size(), 30u);
    uint32_t state = 12345;
    auto next = [&state] { return state = state * 1103515245u + 12345u; };
    for (const auto& seed : seeds) {
        for (size_t length = 0; length <= seed.size(); ++length)
            ProtocolFuzzOne(seed.data(), length);
        for (int round = 0; round < 64; ++round) {
            std::vector<uint8_t> mutated = seed;
            if (!mutated.empty()) {
                mutated[next() % mutated.size()] = uint8_t(next() >> 16);
                mutated[next() % mutated.size()] = uint8_t(next() >> 16);
            }
            ProtocolFuzzOne(mutated.data(), mutated.size());
        }
    }
}
