#pragma once
#include <cstdint>

#include "protocol/IPDU.h"

// 0xA3 query configuration: config type (byte 16), bytes 17, 18 and 24, and the body.
class CReqQueryConfig : public IPDU {
public:
    int32_t configType = 0;
    int32_t byte17 = 0;
    int32_t byte24 = 0;
    int32_t byte18 = 0;
    const unsigned char* body = nullptr; // message + 32, also for a 32-byte message
    int32_t bodyLength = 0;

    // Client side: the request, with the body when one is set.
    unsigned char* Encode(int* outLength) override;
    int Decode(unsigned char* message, int length) override;
};
