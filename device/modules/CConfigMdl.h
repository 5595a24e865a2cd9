#pragma once
#include <cstdint>

#include "tools/CAutoBuffer.h"

class CDevice;
class CInnerWorkStream;

// Configuration and connection objects (route module 7): AddObject and DeleteObject of
// the passive connection objects, the configuration query and the channel names.
class CConfigMdl {
public:
    static constexpr int kConfigSlots = 16;

    explicit CConfigMdl(CDevice* device) : m_device(device) {}
    virtual ~CConfigMdl() = default;
    CConfigMdl(const CConfigMdl&) = delete;
    CConfigMdl& operator=(const CConfigMdl&) = delete;

    int OnRequest(CRefPtr<CInnerWorkStream> item);

    int OnAddConn(CInnerWorkStream* item);
    int OnDelConn(CInnerWorkStream* item);
    int OnQueryConfig(CInnerWorkStream* item);
    int OnChannelInfo(CInnerWorkStream* item);

    // The last connection-object number handed out in this process (100 before the first).
    static int32_t LastConnectionId();

private:
    CDevice* const m_device;
};
