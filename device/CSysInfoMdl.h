#pragma once
#include "tools/CAutoBuffer.h"

class CDevice;
class CInnerWorkStream;

// System information and media capability (route module 9).
class CSysInfoMdl {
public:
    explicit CSysInfoMdl(CDevice* device) : m_device(device) {}
    virtual ~CSysInfoMdl() = default;
    CSysInfoMdl(const CSysInfoMdl&) = delete;
    CSysInfoMdl& operator=(const CSysInfoMdl&) = delete;

    // Route handler: answers nothing yet and passes the item on.
    int OnRequest(CRefPtr<CInnerWorkStream> item);

private:
    CDevice* const m_device;
};
