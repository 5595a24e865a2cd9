#pragma once
#include <cstdint>

#include "protocol/IPDU.h"

// 0x83 media-capability request: sub-command at byte 9.
class CReqMediaCapInfo : public IPDU {
public:
    int32_t subCommand = 0;

    // Client side: the 32-byte request.
    unsigned char* Encode(int* outLength) override;
    // Writes one diagnostic line with the sub-command.
    int Decode(unsigned char* message, int length) override;
};
