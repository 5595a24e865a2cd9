#pragma once
#include <cstdint>

#include "protocol/IPDU.h"

// Playback pause: binary 0xCC or the 0xF4 text PlayBack.Pause.
class CReqPausePlay : public IPDU {
public:
    int32_t channel = 0; // zero-based
    int32_t run = 0;     // 1 run, 0 pause
    int32_t transactionId = 0;
    int32_t connectionId = 0;

    unsigned char* Encode(int* outLength) override;
    int Decode(unsigned char* message, int length) override;
};
