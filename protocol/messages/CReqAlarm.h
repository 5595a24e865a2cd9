#pragma once
#include <cstdint>
#include <vector>

#include "protocol/IPDU.h"

// 0x68 alarm subscription: operation at byte 8, alarm type at byte 12. Every decoded
// subscription names channels 0 to 15.
class CReqAlarm : public IPDU {
public:
    int32_t alarmType = 0;
    int32_t operation = 0;
    std::vector<int> channels;

    // Client side: the 32-byte subscription.
    unsigned char* Encode(int* outLength) override;
    int Decode(unsigned char* message, int length) override;
};
