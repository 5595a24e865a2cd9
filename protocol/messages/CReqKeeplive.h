#pragma once
#include "protocol/IPDU.h"

// 0xA1 keep-alive request: a bare header.
class CReqKeeplive : public IPDU {
public:
    unsigned char* Encode(int* outLength) override;
    int Decode(unsigned char* message, int length) override;
};
