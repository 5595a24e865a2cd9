#pragma once
#include <cstdint>

#include "protocol/IPDU.h"

// Playback seek: binary 0xCA or the 0xF4 text PlayBack.Offset.
class CReqSeekPlay : public IPDU {
public:
    int32_t channel = 0; // zero-based
    int32_t offsetType = 0;
    int32_t length = 0;
    int32_t transactionId = 0;
    int32_t connectionId = 0;

    unsigned char* Encode(int* outLength) override;
    int Decode(unsigned char* message, int length) override;
};
