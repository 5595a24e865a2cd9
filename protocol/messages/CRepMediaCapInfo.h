#pragma once
#include <cstdint>

#include "protocol/IPDU.h"

// 0x83 media-capability reply: status at byte 8, sub-command at byte 9, then the body.
class CRepMediaCapInfo : public IPDU {
public:
    int32_t subCommand = 0;
    int32_t status = 2;
    const unsigned char* body = nullptr; // not owned
    int32_t bodyLength = 0;

    unsigned char* Encode(int* outLength) override;
    // Client side.
    int Decode(unsigned char* message, int length) override;
};
