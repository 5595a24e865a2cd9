#pragma once
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "protocol/messages/CRepAlarm.h"
#include "tools/CAutoBuffer.h"

class CDevice;
class CInnerWorkStream;
class ISubscribeAlarmListener;

// Alarm subscriptions and reports (route module 8). The subscriber set and the report
// are guarded by the device's alarm lock (CDevice::AlarmLock).
class CAlarmMdl {
public:
    CAlarmMdl(CDevice* owner, ISubscribeAlarmListener* listener);
    virtual ~CAlarmMdl() = default;
    CAlarmMdl(const CAlarmMdl&) = delete;
    CAlarmMdl& operator=(const CAlarmMdl&) = delete;

    // Route handler: enters the sender as subscriber, lets the device record the
    // channels, and answers with an echo, sent once the alarm lock is released.
    int OnSubscribe(CRefPtr<CInnerWorkStream> item);

    // Caller holds the alarm lock. Sends one report of `alarmType` on `channels` to every
    // subscriber in (key, sub id) order; the last send's result, 0 without subscribers.
    int Notify(int alarmType, const std::vector<int>& channels);

    // Caller holds the alarm lock. Forgets the subscription of a connection that closed.
    void RemoveSubscriber(uint32_t connectionKey, int subId);
    size_t SubscriberCount() const { return m_subscribers.size(); }

private:
    CDevice* const m_device;
    ISubscribeAlarmListener* const m_listener;
    std::set<std::pair<uint32_t, int>> m_subscribers;
    CRepAlarm m_report;
};
