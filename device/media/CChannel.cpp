/*
 * Keeps the list of clients watching one channel and passes each incoming frame on to them.
 * Subscription changes edit the list under m_lock and then call CountChanged, which publishes the
 * new size atomically. OnReceiveFrame tests that size without the lock, encodes the frame, and
 * takes the lock only to send through the device's CDataCenter.
 */
#include "device/media/CChannel.h"

#include <cstdlib>
#include <new>

#include "device/connections/CDataCenter.h"
#include "device/CDevice.h"
#include "protocol/PduBuffer.h"
#include "protocol/messages/CRepRealPlayData.h"
#include "provider/CAVFrame.h"
#include "tools/CAutoBuffer.h"
#include "tools/DebugOutput.h"

CChannel::~CChannel() { ClearSubscribers(); }

CChannel::SubscriberList::iterator CChannel::FindSubscriber(uint32_t connectionKey, int subId, bool adding)
{
    for (auto it = m_subscribers.recipients.begin(); it != m_subscribers.recipients.end(); ++it) {
        // With `adding` set the sub id is ignored. A client subscribed with sub id 1 that asks
        // again with 2 matches its old entry, so nothing is added, and a later removal must name
        // sub id 1.
        if (it->key == connectionKey && (adding || it->subId == subId))
            return it;
    }
    return m_subscribers.recipients.end();
}

int CChannel::AddSubscriber(int subId, uint32_t connectionKey)
{
    QVTools::CReadWriteMutexLock lock(&m_lock, true, true, true);
    if (FindSubscriber(connectionKey, subId, true) != m_subscribers.recipients.end())
        return 1;
    try {
        m_subscribers.recipients.push_back(Subscriber{connectionKey, subId, nullptr});
    } catch (const std::bad_alloc&) {
        // A failed push_back leaves the list as it was, so the count needs no update.
        return 0;
    }
    CountChanged();
    return 1;
}

int CChannel::RemoveSubscriber(uint32_t connectionKey, int subId)
{
    QVTools::CReadWriteMutexLock lock(&m_lock, true, true, true);
    auto it = FindSubscriber(connectionKey, subId, false);
    if (it != m_subscribers.recipients.end()) {
        m_subscribers.recipients.erase(it);
        CountChanged();
    }
    return 1;
}

int CChannel::RemoveConnection(uint32_t connectionKey)
{
    QVTools::CReadWriteMutexLock lock(&m_lock, true, true, true);
    const auto before = m_subscribers.recipients.size();
    std::erase_if(m_subscribers.recipients, [connectionKey](const Subscriber& s) { return s.key == connectionKey; });
    CountChanged();
    return int(before - m_subscribers.recipients.size());
}

int CChannel::ClearSubscribers()
{
    QVTools::CReadWriteMutexLock lock(&m_lock, true, true, true);
    m_subscribers.recipients.clear();
    CountChanged();
    return 1;
}

std::vector<std::pair<uint32_t, int>> CChannel::Subscribers()
{
    QVTools::CReadWriteMutexLock lock(&m_lock, true, true, true);
    std::vector<std::pair<uint32_t, int>> out;
    for (const Subscriber& s : m_subscribers.recipients)
        out.emplace_back(s.key, s.subId);
    return out;
}

int CChannel::OnReceiveFrame(const CAVFrame* frame)
{
    // The count may change right after this test: a client subscribing now may miss this frame,
    // and if the last one leaves, the send below finds an empty list.
    if (m_subscriberCount.load(std::memory_order_acquire) == 0 || !frame)
        return 0;
    // A zero length passes with or without a data pointer.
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
    CRefPtr<CAutoBuffer> buffer = EncodeBuffer(message);
    if (!buffer)
        return -1;
    CDataCenter* center = m_device ? m_device->DataCenter() : nullptr;
    if (!center)
        return -1;
    // Held for the whole send because SendToAll works on the list itself, not on a copy. A removal
    // therefore waits for a send in progress, and later frames no longer go to the removed entry.
    QVTools::CReadWriteMutexLock lock(&m_lock, true, true, true);
    center->SendToAll(m_subscribers, buffer.get());
    return 0;
}
