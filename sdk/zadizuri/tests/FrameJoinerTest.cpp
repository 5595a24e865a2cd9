/*
 * Feeds hand-made chunks to a CFrameJoiner and checks the sizes, and in the table test also the
 * bytes, of the blocks it emits. The joiner sees no frame length from the tests: a full chunk
 * leaves a block open, while a shorter chunk or a new valid header ends it. One test is a table of
 * chunk sequences; the others cover a damaged header and a frame that grows past the limit. Each
 * sequence gets a fresh joiner, because a joiner carries an open block from one Push to the next.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MediaTestFrames.h"
#include "sdk/zadizuri/CFrameJoiner.h"

namespace {

constexpr size_t kChunk = CFrameJoiner::kChunkSize;

// A chunk: 'H' a QVAV header chunk of n bytes, 'B' a continuation or other block.
struct Chunk {
    char kind;
    size_t size;
};

struct Case {
    const char* name;
    std::vector<Chunk> chunks;
    std::vector<size_t> blocks; // sizes that leave, in order
};

Frame Bytes(const Chunk& chunk, uint32_t sequence)
{
    if (chunk.kind == 'H')
        return MakeFrame(0xFD, int(chunk.size), sequence);
    // The fill value changes with the sequence number, from 0x40 to 0x71, so swapped or repeated
    // chunks show up when the bytes are compared.
    return Frame(chunk.size, uint8_t(0x40 + sequence % 50));
}

} // namespace

TEST(FrameJoiner, JoinsChunksIntoTheBlocksTheDeviceWasFed)
{
    const std::vector<Case> cases = {
        {"one short frame", {{'H', 100}}, {100}},
        {"a frame of exactly one chunk waits for the next header", {{'H', kChunk}, {'H', 50}}, {kChunk, 50}},
        {"one chunk and a byte", {{'H', kChunk}, {'B', 1}}, {kChunk + 1}},
        {"two full chunks, then a short frame", {{'H', kChunk}, {'B', kChunk}, {'H', 24}}, {2 * kChunk, 24}},
        {"a block without header passes alone", {{'B', 500}}, {500}},
        {"a headerless full chunk, then its tail", {{'B', kChunk}, {'B', 10}}, {kChunk + 10}},
        {"an empty chunk ends the frame in progress", {{'H', kChunk}, {'B', 0}}, {kChunk}},
        {"a header ends a frame still open", {{'H', kChunk}, {'B', kChunk}, {'H', kChunk}, {'B', 3}},
         {2 * kChunk, kChunk + 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFrameJoiner joiner;
        std::vector<size_t> sizes;
        Frame expected, joined;
        uint32_t sequence = 1;
        for (const Chunk& chunk : c.chunks) {
            Frame bytes = Bytes(chunk, sequence++);
            // One Push may emit two blocks: with a full chunk pending, a header chunk of 50 bytes
            // first releases the old block and then leaves itself, being short.
            joiner.Push(bytes.data(), bytes.size(), [&](const uint8_t* block, size_t length) {
                sizes.push_back(length);
                joined.insert(joined.end(), block, block + length);
            });
            expected.insert(expected.end(), bytes.begin(), bytes.end());
        }
        EXPECT_EQ(sizes, c.blocks);
        // Whatever left, left whole and in order.
        EXPECT_EQ(joined, Frame(expected.begin(), expected.begin() + long(joined.size())));
    }
}

TEST(FrameJoiner, HeaderWithWrongChecksumContinuesTheFrame)
{
    CFrameJoiner joiner;
    std::vector<size_t> sizes;
    auto emit = [&](const uint8_t*, size_t length) { sizes.push_back(length); };
    Frame first = MakeFrame(0xFD, int(kChunk), 1);
    Frame fake = MakeFrame(0xFD, 100, 2);
    // Byte 23 holds the header's checksum. With it broken, the 100 bytes count as a continuation
    // and end the block at kChunk + 100; a valid header would have given kChunk and 100 apart.
    fake[23] ^= 0xFF;
    joiner.Push(first.data(), first.size(), emit);
    joiner.Push(fake.data(), fake.size(), emit);
    EXPECT_EQ(sizes, (std::vector<size_t>{kChunk + 100}));
}

TEST(FrameJoiner, DropsAFrameOverEightMebibytesAndGoesOn)
{
    CFrameJoiner joiner;
    std::vector<size_t> sizes;
    auto emit = [&](const uint8_t*, size_t length) { sizes.push_back(length); };
    Frame head = MakeFrame(0xFD, int(kChunk), 1);
    Frame body(kChunk, 7);
    joiner.Push(head.data(), head.size(), emit);
    // sent starts at kChunk for the head already pushed. The last round runs with sent still
    // within kMaxBlock and takes the total past it.
    for (size_t sent = kChunk; sent <= CFrameJoiner::kMaxBlock; sent += kChunk)
        joiner.Push(body.data(), body.size(), emit);
    Frame tail(10, 1);
    joiner.Push(tail.data(), tail.size(), emit); // ends the dropped frame
    Frame next = MakeFrame(0xFC, 200, 2);
    joiner.Push(next.data(), next.size(), emit);
    // Only the 200-byte frame leaves: nothing of the oversized one comes out, not even its short
    // tail.
    EXPECT_EQ(sizes, (std::vector<size_t>{200}));
    EXPECT_EQ(joiner.Pending(), 0u);
}
