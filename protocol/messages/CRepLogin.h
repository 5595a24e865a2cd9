#pragma once
#include <cstdint>

#include "protocol/IPDU.h"

// 0xB0 login reply, 32 bytes.
class CRepLogin : public IPDU {
public:
    int32_t result = 0; // non-zero: accepted
    uint8_t detailCode = 0;
    uint8_t firstOption = 0;
    uint8_t version = 5;
    uint8_t furtherOption = 0;
    uint32_t channelCount = 0;
    uint32_t sessionId = 0;
    uint8_t firstFlag = 0;
    uint8_t secondFlag = 0;
    uint8_t thirdFlag = 0;
    uint8_t lastOption = 0;

    unsigned char* Encode(int* outLength) override;
    // Client side: the inverse of Encode (channel count from its low 8 bits).
    int Decode(unsigned char* message, int length) override;
};
