#pragma once
#include "net/TPUDPClient.h"

#include <cstdint>

namespace NET_TOOL {

// A UDP socket set up for LAN broadcast: bound to any address on its port (a socket bound
// to a unicast address receives no broadcasts on Linux), every datagram sent to the
// broadcast address on that port.
class TPMulticastClient : public TPUDPClient {
public:
    TPMulticastClient(TPEngine* engine, int receiveBufferSize, ITPListener* listener);
    ~TPMulticastClient() override;

    int Close() override;
    int OpenBound(const char* localIp, int localPort, const char* ip, int port) override;
    // ip is accepted for callers' sake; the destination is always the broadcast address.
    int Open(const char* ip, int port) override;

    // 255.255.255.255 unless set; before Open. Loopback in a bare network namespace has no
    // route for it, 127.255.255.255 works there. 0 or -1.
    int SetBroadcastAddress(const char* ip);

private:
    uint32_t m_broadcastAddress;
};

} // namespace NET_TOOL
