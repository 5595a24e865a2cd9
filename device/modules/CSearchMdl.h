#pragma once
#include "tools/CAutoBuffer.h"

class CDevice;
class CInnerWorkStream;

// Record search (route module 6).
class CSearchMdl {
public:
    explicit CSearchMdl(CDevice* device) : m_device(device) {}
    virtual ~CSearchMdl() = default;
    CSearchMdl(const CSearchMdl&) = delete;
    CSearchMdl& operator=(const CSearchMdl&) = delete;

    // Route handler: answers and passes the item on.
    int OnSearch(CRefPtr<CInnerWorkStream> item);

private:
    CDevice* const m_device;
};
