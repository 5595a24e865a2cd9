#pragma once
#include "protocol/IPDU.h"

// Body builder for configuration type 2: 88 zero bytes.
class CNetConfig : public IPDU {
public:
    static constexpr int kBodySize = 88;

    unsigned char* Encode(int* outLength) override;
    int Decode(unsigned char* message, int length) override;
};
