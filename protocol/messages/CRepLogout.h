#pragma once
#include "protocol/IPDU.h"

// 0x0B logout reply: never sent; a received one is parsed without decoding.
class CRepLogout : public IPDU {
public:
    unsigned char* Encode(int* outLength) override;
    int Decode(unsigned char* message, int length) override;
};
