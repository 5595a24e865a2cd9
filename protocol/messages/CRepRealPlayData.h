#pragma once
#include <cstdint>

#include "protocol/IPDU.h"

// 0xBC real-time media data: one frame or frame chunk behind the header.
class CRepRealPlayData : public IPDU {
public:
    int32_t channel = 0;
    const unsigned char* data = nullptr; // not owned
    int32_t length = 0;

    // Exactly 32 + length bytes: built for every chunk, so no formatting and one copy.
    unsigned char* Encode(int* outLength) override;
    int Decode(unsigned char* message, int length) override;
};
