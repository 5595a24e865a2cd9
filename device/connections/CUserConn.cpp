#include "device/connections/CUserConn.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "device/transport/CTcpSocket.h"
#include "protocol/PduHeader.h"
#include "protocol/messages/CRepRealPlayData.h"
#include "tools/ByteOrder.h"
#include "tools/CAutoBuffer.h"
#include "tools/DebugOutput.h"
#include "tools/QvavHeader.h"

namespace {

constexpr int kHeaderSize = PduHeader::kSize;
constexpr int kChunkSize = CRepRealPlayData::kChunkSize;
// More buffers than this waiting on a connection: it drops media until the next I-frame.
constexpr int kCongestedQueue = 100;
// The frame's type byte in the message.
constexpr int kFrameType = kHeaderSize + QvavHeader::kTypeOffset;

} // namespace

CTcpSocket* CUserConn::FindSub(uint32_t subId) const
{
    auto it = m_subs.find(subId);
    return it == m_subs.end() ? nullptr : it->second;
}

bool CUserConn::InsertSub(uint32_t subId, CTcpSocket* connection)
{
    return m_subs.emplace(subId, connection).second;
}

CTcpSocket* CUserConn::DetachSub(uint32_t subId)
{
    auto it = m_subs.find(subId);
    if (it == m_subs.end())
        return nullptr;
    CTcpSocket* connection = it->second;
    m_subs.erase(it);
    return connection;
}

void CUserConn::CollectAll(std::vector<CTcpSocket*>& out)
{
    if (m_main)
        out.push_back(m_main);
    for (auto& [id, connection] : m_subs)
        out.push_back(connection);
    m_main = nullptr;
    m_subs.clear();
}

size_t CUserConn::ReceiveBufferBytes() const
{
    size_t bytes = m_main ? size_t(m_main->ReceiveBufferCapacity()) : 0;
    for (auto& [id, connection] : m_subs)
        bytes += size_t(connection->ReceiveBufferCapacity());
    return bytes;
}

void CUserConn::Tick()
{
    // Continue after the last id visited: a tick may take a sub-connection out.
    bool first = true;
    uint32_t last = 0;
    for (;;) {
        auto it = first ? m_subs.begin() : m_subs.upper_bound(last);
        if (it == m_subs.end())
            break;
        first = false;
        last = it->first;
        it->second->OnTimer();
    }
    if (CTcpSocket* main = m_main)
        main->OnTimer();
}

int CUserConn::Send(int subId, CAutoBuffer* buffer)
{
    CTcpSocket* target = subId == 0 ? m_main : FindSub(static_cast<uint32_t>(subId));
    return target ? SendOn(target, buffer) : -1;
}

int CUserConn::SendOn(CTcpSocket* target, CAutoBuffer* buffer)
{
    if (!buffer)
        return -1;
    const uint8_t* message = buffer->GetData();
    const int size = buffer->GetSize();
    if (!message || size < 1 || message[0] != PDU_CMD_REALPLAY_DATA)
        return target->Send(buffer);
    return SendMedia(target, buffer);
}

int CUserConn::SendMedia(CTcpSocket* target, CAutoBuffer* shared)
{
    const uint8_t* message = shared->GetData();
    const int size = shared->GetSize();
    // One frame at a time per connection: two channels of one client may be fed by two
    // provider threads, and their chunks, numbers and drop decisions must not interleave.
    std::lock_guard<std::mutex> media(target->mediaLock);
    const int queued = target->GetSendQueueLength();
    const bool trace = DebugFrameTraceEnabled();
    const uint8_t frameType = size > kFrameType ? message[kFrameType] : 0;
    if (queued > kCongestedQueue) {
        target->mediaDropFlag = 1;
        if (trace)
            DebugOutputF("this:[%u] frame throw away ...m_lstSendQueue.zise():%d\n", target->Key(), queued);
    } else if (frameType == QvavHeader::kIFrame) {
        target->mediaDropFlag = 0;
    } else if (trace) {
        DebugOutputF("this:[%u] looking for i frame to start sending ...m_lstSendQueue.zise():%d\n", target->Key(),
                     queued);
    }
    if (target->mediaDropFlag) {
        if (trace)
            DebugOutputF("this:[%u] a_frame throw away ...m_lstSendQueue.zise():%d\n", target->Key(), queued);
        return -1;
    }

    const int frameLength = size - kHeaderSize;
    if (frameLength <= 0)
        return -1;
    const bool numbered = (frameType == QvavHeader::kIFrame || frameType == QvavHeader::kPFrame) &&
                          QvavHeader::IsHeader(message + kHeaderSize, frameLength);
    // The connection's own bytes: every chunk's header and, for a numbered frame, its own
    // copy of the frame header with its number and checksum. The frame's bytes are not
    // copied: every chunk refers to the message all subscribers share, which stays as the
    // channel encoded it.
    const int chunks = (frameLength + kChunkSize - 1) / kChunkSize;
    const int ownHeader = numbered ? QvavHeader::kSize : 0;
    const int ownBytes = chunks * kHeaderSize + ownHeader;
    auto* block = static_cast<uint8_t*>(std::malloc(size_t(ownBytes)));
    CRefPtr<CAutoBuffer> own(block ? CreateAutoBuffer(ownBytes, block, false) : nullptr);
    if (!own) {
        std::free(block);
        target->mediaDropFlag = 1; // a frame that cannot leave whole: resume at an I-frame
        return -1;
    }
    // Most frames are a few chunks: no allocation for their list.
    constexpr int kInline = 4;
    TPSendItem inlineItems[kInline];
    std::vector<TPSendItem> manyItems;
    TPSendItem* items = inlineItems;
    if (chunks > kInline) {
        manyItems.resize(size_t(chunks));
        items = manyItems.data();
    }
    uint32_t at = 0;
    for (int k = 0; k < chunks; ++k) {
        const int pos = k * kChunkSize;
        const int chunk = std::min(kChunkSize, frameLength - pos);
        TPSendItem& item = items[k];
        CRepRealPlayData::EncodeHeader(block + at, message[PduHeader::kParamOffset], uint32_t(chunk));
        item.buffer = own;
        item.headOffset = at;
        item.headLength = kHeaderSize;
        uint32_t bodyStart = uint32_t(kHeaderSize + pos);
        if (k == 0 && numbered) {
            uint8_t* frame = block + at + kHeaderSize;
            std::memcpy(frame, message + kHeaderSize, QvavHeader::kSize);
            putU32(frame + QvavHeader::kFrameNumberOffset, target->videoFrameCounter + 1);
            frame[QvavHeader::kChecksumOffset] = QvavHeader::Checksum(frame);
            item.headLength += QvavHeader::kSize;
            bodyStart += QvavHeader::kSize;
        }
        item.body = shared;
        item.bodyOffset = bodyStart;
        item.bodyLength = uint32_t(kHeaderSize + pos + chunk) - bodyStart;
        at += item.headLength;
    }
    int sent = 0;
    const int result = target->SendMediaChunks(items, chunks, &sent);
    if (numbered && sent > 0)
        ++target->videoFrameCounter; // a frame that never left takes no number
    // The rest of a broken frame is useless to the client: resume at an I-frame.
    if (result != 0)
        target->mediaDropFlag = 1;
    return result;
}
