#pragma once
#include "protocol/IPDU.h"

// Sub-connection logout reply (group 0x1, code 9): no wire form.
class CRepSubLogout : public IPDU {
public:
    unsigned char* Encode(int* outLength) override;
    int Decode(unsigned char* message, int length) override;
};
