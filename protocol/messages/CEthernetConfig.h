#pragma once
#include <cstdint>

#include "protocol/IPDU.h"

// Body builder for configuration type 39: the Ethernet text in a zeroed 512-byte block.
class CEthernetConfig : public IPDU {
public:
    static constexpr const char* kSampleMac = "00:1C:54:3E:A7:0B";

    int32_t mode = 0;

    unsigned char* Encode(int* outLength) override;
    int Decode(unsigned char* message, int length) override;
};
