#pragma once
#include <cstdint>

#include "protocol/IPDU.h"

// Sub-connection login reply: binary 0xF1 below protocol version 6, the 0xF4 text from 6.
class CRepSubLogin : public IPDU {
public:
    int32_t success = 0;
    uint32_t sessionId = 0;
    int32_t connectionId = 0;
    int32_t transactionId = 0;
    int32_t comparisonId = 0;
    uint8_t version = 0;

    unsigned char* Encode(int* outLength) override;
    // The 0xF4 text (success only from the exact word "OK"); client side also the binary
    // 0xF1 (success when byte 14 is 0).
    int Decode(unsigned char* message, int length) override;
};
