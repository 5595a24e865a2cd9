#pragma once
#include "tools/CAutoBuffer.h"

class CDevice;
class CInnerWorkStream;

// User accounts (route module 3).
class CUserAccountMdl {
public:
    explicit CUserAccountMdl(CDevice* device) : m_device(device) {}
    virtual ~CUserAccountMdl() = default;
    CUserAccountMdl(const CUserAccountMdl&) = delete;
    CUserAccountMdl& operator=(const CUserAccountMdl&) = delete;

    // Route handler: answers and passes the item on.
    int OnRequest(CRefPtr<CInnerWorkStream> item);

private:
    CDevice* const m_device;
};
