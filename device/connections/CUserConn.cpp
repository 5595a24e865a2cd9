#include "device/connections/CUserConn.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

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
    if (!target || !buffer)
        return -1;
    const uint8_t* message = buffer->GetData();
    const int size = buffer->GetSize();
    if (!message || size < 1 || message[0] != PDU_CMD_REALPLAY_DATA)
        return target->Send(buffer);
    return SendMedia(target, message, size);
}

int CUserConn::SendMedia(CTcpSocket* target, const uint8_t* message, int size)
{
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
    int result = -1;
    for (int pos = 0; pos < frameLength; pos += kChunkSize) {
        const int chunk = std::min(kChunkSize, frameLength - pos);
        auto* block = static_cast<uint8_t*>(std::malloc(size_t(kHeaderSize) + size_t(chunk)));
        CRefPtr<CAutoBuffer> out(block ? CreateAutoBuffer(kHeaderSize + chunk, block, false) : nullptr);
        if (!out) {
            std::free(block);
            result = -1;
        } else {
            CRepRealPlayData::EncodeHeader(block, message[PduHeader::kParamOffset], uint32_t(chunk));
            std::memcpy(block + kHeaderSize, message + kHeaderSize + pos, size_t(chunk));
            const bool first = pos == 0 && numbered;
            if (first) {
                // The connection's own copy: the shared message goes to every subscriber.
                uint8_t* frame = block + kHeaderSize;
                putU32(frame + QvavHeader::kFrameNumberOffset, target->videoFrameCounter + 1);
                frame[QvavHeader::kChecksumOffset] = QvavHeader::Checksum(frame);
            }
            result = target->SendMediaChunk(out.get());
            if (first && result == 0)
                ++target->videoFrameCounter; // a frame that never left takes no number
        }
        if (result != 0) {
            // The rest of a broken frame is useless to the client: resume at an I-frame.
            target->mediaDropFlag = 1;
            break;
        }
    }
    return result;
}
