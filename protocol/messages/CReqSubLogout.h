#pragma once
#include "protocol/IPDU.h"

// Sub-connection logout request (group 0x1, code 8): no wire form.
class CReqSubLogout : public IPDU {
public:
    unsigned char* Encode(int* outLength) override;
    int Decode(unsigned char* message, int length) override;
};
