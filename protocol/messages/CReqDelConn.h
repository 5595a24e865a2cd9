#pragma once
#include <cstdint>

#include "protocol/IPDU.h"

// 0xF4 ControlConnection.Passive DeleteObject.
class CReqDelConn : public IPDU {
public:
    int32_t transactionId = 0;
    int32_t connectionId = 0;

    // Client side: the text request.
    unsigned char* Encode(int* outLength) override;
    int Decode(unsigned char* message, int length) override;
};
