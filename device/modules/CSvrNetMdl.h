#pragma once
#include <memory>
#include <vector>

#include "tools/CAutoBuffer.h"

class CDevice;
class CInnerWorkStream;
class CTcpListener;
class TPEngine;

// The device's network module: owns the listening socket, and as route module 1 sends
// each request's reply to the connection it came from.
class CSvrNetMdl {
public:
    explicit CSvrNetMdl(CDevice* device);
    // Runs Close first.
    virtual ~CSvrNetMdl();
    CSvrNetMdl(const CSvrNetMdl&) = delete;
    CSvrNetMdl& operator=(const CSvrNetMdl&) = delete;

    // One listener per port from firstPort to lastPort (lastPort below firstPort counts as
    // firstPort). 0, 2 out of memory, 6 a listen failed; on failure no listener remains.
    int Listen(int firstPort, TPEngine* engine, const char* ip, int lastPort);
    // Closes and frees the listeners, then every connection of the device.
    int Close();
    // 0, or -1 when a reply message exists but has no encoded bytes.
    int OnReply(CRefPtr<CInnerWorkStream> item);

    CDevice* Device() const { return m_device; }
    const char* Ip() const { return m_ip; }

private:
    char m_ip[32] = {};
    CDevice* const m_device;
    std::vector<std::unique_ptr<CTcpListener>> m_listeners;
};
