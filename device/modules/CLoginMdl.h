#pragma once
#include "tools/CAutoBuffer.h"

class CDevice;
class CInnerWorkStream;

// Login, sub-connection login, keep-alive and logout (route module 2).
class CLoginMdl {
public:
    explicit CLoginMdl(CDevice* device) : m_device(device) {}
    CLoginMdl(const CLoginMdl&) = delete;
    CLoginMdl& operator=(const CLoginMdl&) = delete;

    int OnRequest(CRefPtr<CInnerWorkStream> item);

    // Refusal codes of the login reply's byte 9.
    static constexpr int kRefusedWrongPassword = 1;
    static constexpr int kRefusedUnknownUser = 2;

private:
    void OnLogin(CInnerWorkStream* item);
    void OnSubLogin(CInnerWorkStream* item);
    void OnKeepAlive(CInnerWorkStream* item);

    CDevice* const m_device;
};
