#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "protocol/messages/CRepRealPlayData.h"

// Joins the media chunks of one connection back into the blocks the device was fed: the
// device cuts each into chunks of at most 30720 bytes, and only the first carries the
// QVAV header. A chunk that starts with a valid header (magic and checksum) starts a
// block and ends the one before; a chunk shorter than 30720 bytes ends its block. So a
// block of k x 30720 bytes leaves when the next one begins. No other header byte is read.
class CFrameJoiner {
public:
    static constexpr size_t kChunkSize = CRepRealPlayData::kChunkSize;
    static constexpr size_t kMaxBlock = 8u << 20;
    using Emit = std::function<void(const uint8_t* block, size_t length)>;

    void Push(const uint8_t* chunk, size_t length, const Emit& emit);
    size_t Pending() const { return m_block.size(); }

private:
    void Flush(const Emit& emit);

    std::vector<uint8_t> m_block;
    bool m_discarding = false; // the block in progress outgrew kMaxBlock
};
