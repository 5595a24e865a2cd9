#pragma once
#include <cstdint>

#include "protocol/IPDU.h"

// Real-time play reply: the 0xF4 text Monitor.General response, which exists only from
// protocol version 6 (below it Encode returns null).
class CRepRealPlay : public IPDU {
public:
    int32_t result = 0; // 0 "OK", 1 "OK_Restart", other "Error"
    int32_t transactionId = 0;
    uint8_t version = 0;

    unsigned char* Encode(int* outLength) override;
    int Decode(unsigned char* message, int length) override;
};
