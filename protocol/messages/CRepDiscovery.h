#pragma once
#include <cstdint>

#include "protocol/IPDU.h"

// 0xB3 answer to a LAN search request, one datagram per running device: its address, the
// mask and gateway, its web and device ports, and the MAC and type text every simulated
// device announces. Always 147 bytes, although its header's body length says 88.
class CRepDiscovery : public IPDU {
public:
    static constexpr int kSize = 147;

    uint32_t address = 0; // network byte order, as it travels
    int32_t port = 0;

    unsigned char* Encode(int* outLength) override;
    // Client side: the address and the device port.
    int Decode(unsigned char* message, int length) override;
};
