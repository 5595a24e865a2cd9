#pragma once
#include "tools/CAutoBuffer.h"

class CDevice;
class CInnerWorkStream;
class ISubscribeAlarmListener;

// Alarm subscriptions and reports (route module 8).
class CAlarmMdl {
public:
    CAlarmMdl(CDevice* owner, ISubscribeAlarmListener* listener) : m_device(owner), m_listener(listener) {}
    virtual ~CAlarmMdl() = default;
    CAlarmMdl(const CAlarmMdl&) = delete;
    CAlarmMdl& operator=(const CAlarmMdl&) = delete;

    // Route handler: answers nothing yet and passes the item on.
    int OnSubscribe(CRefPtr<CInnerWorkStream> item);

private:
    CDevice* const m_device;
    ISubscribeAlarmListener* const m_listener;
};
