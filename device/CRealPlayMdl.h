#pragma once
#include "tools/CAutoBuffer.h"

class CDevice;
class CInnerWorkStream;

// Real-time play requests (route module 4): subscriptions of a client to channels.
class CRealPlayMdl {
public:
    explicit CRealPlayMdl(CDevice* device) : m_device(device) {}
    virtual ~CRealPlayMdl() = default;
    CRealPlayMdl(const CRealPlayMdl&) = delete;
    CRealPlayMdl& operator=(const CRealPlayMdl&) = delete;

    // Route handler: answers nothing yet and passes the item on.
    int OnRealPlay(CRefPtr<CInnerWorkStream> item);

private:
    CDevice* const m_device;
};
