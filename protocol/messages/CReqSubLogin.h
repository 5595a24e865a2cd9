#pragma once
#include <cstdint>

#include "protocol/IPDU.h"

// Sub-connection login: binary 0xF1 or the 0xF4 text ControlConnection.AckSubChannel.
class CReqSubLogin : public IPDU {
public:
    uint32_t sessionId = 0;
    int32_t connectionId = 0;
    int32_t transactionId = 0;
    // Client side: encode the 0xF4 text instead of the binary 0xF1.
    bool textForm = false;

    unsigned char* Encode(int* outLength) override;
    int Decode(unsigned char* message, int length) override;
};
