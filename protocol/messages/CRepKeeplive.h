#pragma once
#include "protocol/IPDU.h"

// 0xB1 keep-alive reply, also the heartbeat on sub-connections: a bare header.
class CRepKeeplive : public IPDU {
public:
    unsigned char* Encode(int* outLength) override;
    int Decode(unsigned char* message, int length) override;
};
