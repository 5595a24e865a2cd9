#pragma once
#include <cstdint>

#include "protocol/IPDU.h"

// 0xB3 configuration reply: "config" at bytes 8-13, the request's bytes echoed, a status
// and the body.
class CRepQueryConfig : public IPDU {
public:
    int32_t configType = 0;
    int32_t byte17 = 0;
    int32_t byte24 = 0;
    int32_t byte18 = 0;
    const unsigned char* body = nullptr; // not owned
    int32_t bodyLength = 0;
    int32_t status = 2; // 0 answered, 2 not answered

    unsigned char* Encode(int* outLength) override;
    // Client side.
    int Decode(unsigned char* message, int length) override;
};
