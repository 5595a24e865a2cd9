#pragma once
#include <cstdint>

#include "protocol/IPDU.h"

// 0xF4 response of PlayBack.download, PlayBack.General and PlayBack.Stop. The system never sends it.
class CRepPlayBack : public IPDU {
public:
    int32_t result = 0; // 0 "OK", 1 "OK_Restart", other 2
    int32_t transactionId = 0;
    uint8_t mode = 0;
    uint8_t download = 0;

    unsigned char* Encode(int* outLength) override;
    int Decode(unsigned char* message, int length) override;
};
