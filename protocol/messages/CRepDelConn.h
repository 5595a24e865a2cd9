#pragma once
#include <cstdint>

#include "protocol/IPDU.h"

// 0xF4 ControlConnection.Passive DeleteObjectResponse.
class CRepDelConn : public IPDU {
public:
    int32_t result = 0; // 0 "OK", 1 "OK_Restart", other "Error"
    int32_t transactionId = 0;

    unsigned char* Encode(int* outLength) override;
    int Decode(unsigned char* message, int length) override;
};
