#pragma once
#include <cstdint>

#include "protocol/IPDU.h"

// 0xA4 system information: info type (byte 8) and sub byte (byte 12).
class CReqSysInfo : public IPDU {
public:
    int32_t infoType = 0;
    int32_t subByte = 0;

    // Client side: the 32-byte request.
    unsigned char* Encode(int* outLength) override;
    int Decode(unsigned char* message, int length) override;
};
