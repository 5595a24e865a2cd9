#pragma once
#include <cstdint>

#include "protocol/IPDU.h"

// 0x0A logout: one value from bytes 8-11.
class CReqLogout : public IPDU {
public:
    uint32_t value = 0;

    // Client side: the 32-byte request.
    unsigned char* Encode(int* outLength) override;
    int Decode(unsigned char* message, int length) override;
};
