#include "sdk/zadizuri/CFrameJoiner.h"

#include "tools/DebugOutput.h"
#include "tools/QvavHeader.h"

namespace {

bool StartsBlock(const uint8_t* chunk, size_t length)
{
    return QvavHeader::IsHeader(chunk, int(length < 64 ? length : 64)) &&
           QvavHeader::Checksum(chunk) == chunk[QvavHeader::kChecksumOffset];
}

// Above this a joined block's buffer is given back after use: one huge frame must not
// pin its memory for the rest of the stream.
constexpr size_t kKeptCapacity = 2u << 20;

} // namespace

void CFrameJoiner::Push(const uint8_t* chunk, size_t length, const Emit& emit)
{
    if (StartsBlock(chunk, length)) {
        Flush(emit);
        m_discarding = false;
    }
    if (!m_discarding) {
        if (m_block.size() + length > kMaxBlock) {
            DebugOutputF("zadizuri: a frame over %zu bytes dropped\n", kMaxBlock);
            m_block.clear();
            m_discarding = true;
        } else {
            m_block.insert(m_block.end(), chunk, chunk + length);
        }
    }
    if (length < kChunkSize) {
        if (!m_discarding)
            Flush(emit);
        m_block.clear();
        m_discarding = false;
    }
}

void CFrameJoiner::Flush(const Emit& emit)
{
    if (!m_block.empty())
        emit(m_block.data(), m_block.size());
    m_block.clear();
    if (m_block.capacity() > kKeptCapacity)
        std::vector<uint8_t>().swap(m_block);
}
