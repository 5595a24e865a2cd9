#pragma once
#include <cstdint>

#include "protocol/IPDU.h"

// 0xA8 channel information: type (byte 8), sub byte (byte 12) and, for a message longer than 32 bytes, its
// body inside the message.
class CReqChannelInfo : public IPDU {
public:
    int32_t type = 0;
    int32_t subByte = 0;
    const unsigned char* body = nullptr; // into the message
    int32_t bodyLength = 0;

    // Client side: the request, with the body when one is set.
    unsigned char* Encode(int* outLength) override;
    int Decode(unsigned char* message, int length) override;
};
