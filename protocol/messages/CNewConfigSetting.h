#pragma once
#include "protocol/IPDU.h"

// Body builder for configuration type 123: 256 zero bytes.
class CNewConfigSetting : public IPDU {
public:
    static constexpr int kBodySize = 256;

    unsigned char* Encode(int* outLength) override;
    int Decode(unsigned char* message, int length) override;
};
