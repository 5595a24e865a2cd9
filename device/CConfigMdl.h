#pragma once
#include "tools/CAutoBuffer.h"

class CDevice;
class CInnerWorkStream;

// Configuration and connection objects (route module 7).
class CConfigMdl {
public:
    explicit CConfigMdl(CDevice* device) : m_device(device) {}
    virtual ~CConfigMdl() = default;
    CConfigMdl(const CConfigMdl&) = delete;
    CConfigMdl& operator=(const CConfigMdl&) = delete;

    // Route handler: answers nothing yet and passes the item on.
    int OnRequest(CRefPtr<CInnerWorkStream> item);

private:
    CDevice* const m_device;
};
