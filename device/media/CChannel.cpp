#include "device/media/CChannel.h"

#include <cstdlib>
#include <new>

#include "device/connections/CDataCenter.h"
#include "device/CDevice.h"
#include "protocol/messages/CRepRealPlayData.h"
#include "provider/CAVFrame.h"
#include "tools/CAutoBuffer.h"
#include "tools/DebugOutput.h"

CChannel::~CChannel() { ClearSubscribers(); }

CChannel::SubscriberList::iterator CChannel::FindSubscriber(uint32_t connectionKey, int subId, bool adding)
{
    for (auto it = m_subscribers.begin(); it != m_subscribers.end(); ++it) {
        if (it->connectionKey == connectionKey && (adding || it->subId == subId))
            return it;
    }
    return m_subscribers.end();
}

int CChannel::AddSubscriber(int subId, uint32_t connectionKey)
{
    QVTools::CReadWriteMutexLock lock(&m_lock, true, true, true);
    if (FindSubscriber(connectionKey, subId, true) != m_subscribers.end())
        return 1;
    try {
        m_subscribers.push_back(Subscriber{connectionKey, subId});
    } catch (const std::bad_alloc&) {
        return 0;
    }
    CountChanged();
    return 1;
}

int CChannel::RemoveSubscriber(uint32_t connectionKey, int subId)
{
    QVTools::CReadWriteMutexLock lock(&m_lock, true, true, true);
    auto it = FindSubscriber(connectionKey, subId, false);
    if (it != m_subscribers.end()) {
        m_subscribers.erase(it);
        CountChanged();
    }
    return 1;
}

int CChannel::RemoveConnection(uint32_t connectionKey)
{
    QVTools::CReadWriteMutexLock lock(&m_lock, true, true, true);
    const auto before = m_subscribers.size();
    std::erase_if(m_subscribers, [connectionKey](const Subscriber& s) { return s.connectionKey == connectionKey; });
    CountChanged();
    return int(before - m_subscribers.size());
}

int CChannel::ClearSubscribers()
{
    QVTools::CReadWriteMutexLock lock(&m_lock, true, true, true);
    m_subscribers.clear();
    CountChanged();
    return 1;
}

std::vector<std::pair<uint32_t, int>> CChannel::Subscribers()
{
    QVTools::CReadWriteMutexLock lock(&m_lock, true, true, true);
    std::vector<std::pair<uint32_t, int>> out;
    for (const Subscriber& s : m_subscribers)
        out.emplace_back(s.connectionKey, s.subId);
    return out;
}

int CChannel::OnReceiveFrame(const CAVFrame* frame)
{
    if (m_subscriberCount.load(std::memory_order_acquire) == 0 || !frame)
        return 0;
    if (frame->Length < 0 || (frame->Length > 0 && !frame->Data)) {
        DebugOutputF("CChannel::OnReceiveFrame: channel %d dropped a frame of length %d without data", m_index,
                     int(frame->Length));
        return -1;
    }
    // Encoded once for all subscribers; each connection copies it into its own chunks.
    CRepRealPlayData message;
    message.channel = m_index;
    message.data = frame->Data;
    message.length = frame->Length;
    int length = 0;
    unsigned char* bytes = message.Encode(&length);
    if (!bytes)
        return -1;
    CRefPtr<CAutoBuffer> buffer(CreateAutoBuffer(length, bytes, false));
    if (!buffer) {
        std::free(bytes);
        return -1;
    }
    CDataCenter* center = m_device ? m_device->DataCenter() : nullptr;
    if (!center)
        return -1;
    QVTools::CReadWriteMutexLock lock(&m_lock, true, true, true);
    for (const Subscriber& s : m_subscribers)
        center->SendTo(s.connectionKey, s.subId, buffer.get());
    return 0;
}
