#pragma once
#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "device/connections/CDataCenter.h"
#include "provider/IDataReceiver.h"
#include "tools/CReadWriteMutex.h"

class CAVFrame;
class CDevice;

// One video channel of a simulated device: the frame receiver its source feeds, and the
// list of clients that asked for its live video. Each frame is encoded once and handed to
// every subscriber through the device's connection registry.
class CChannel : public IDataReceiver {
public:
    CChannel(CDevice* device, int index) : m_device(device), m_index(index) {}
    ~CChannel() override;
    CChannel(const CChannel&) = delete;
    CChannel& operator=(const CChannel&) = delete;

    // 0 when the channel has no subscriber; -1 for a frame that cannot be sent.
    int OnReceiveFrame(const CAVFrame* frame) override;

    // 1 when the client is subscribed afterwards (also when it already was), 0 when no
    // record could be made. A client keeps the sub id of its first request.
    int AddSubscriber(int subId, uint32_t connectionKey);
    // Removes the subscription with this key and sub id, if any; 1.
    int RemoveSubscriber(uint32_t connectionKey, int subId);
    // Forgets every subscription of a client that has gone; the number removed.
    int RemoveConnection(uint32_t connectionKey);
    // Forgets every subscriber; 1.
    int ClearSubscribers();

    // (connection key, sub id) of every subscription, in order.
    std::vector<std::pair<uint32_t, int>> Subscribers();
    int SubscriberCount() const { return m_subscriberCount.load(std::memory_order_acquire); }
    CDevice* Device() const { return m_device; }
    int Index() const { return m_index; }

private:
    using Subscriber = CDataCenter::Recipient;
    using SubscriberList = std::vector<Subscriber>;

    // Under m_lock. Adding matches the key whatever the sub id; removing needs both.
    SubscriberList::iterator FindSubscriber(uint32_t connectionKey, int subId, bool adding);
    // Also after any change of the list: its connections are looked up again.
    void CountChanged()
    {
        m_subscribers.resolvedAt = 0;
        m_subscriberCount.store(int(m_subscribers.recipients.size()), std::memory_order_release);
    }

    CDevice* const m_device; // not owned
    const int m_index;
    // Always exclusive. Lock order: docs/architecture.md (Locks).
    QVTools::CReadWriteMutex m_lock;
    CDataCenter::RecipientList m_subscribers; // in order of subscription
    // The list size, for the frame path's test without the lock.
    std::atomic<int> m_subscriberCount{0};
};
