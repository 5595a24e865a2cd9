#pragma once
#include <cstdint>

#include "protocol/IPDU.h"

// 0xA5 record search: search byte (byte 8) and the start time (bytes 9-15), packed.
class CReqSearch : public IPDU {
public:
    int32_t searchByte = 0; // the channel plus one
    uint32_t startTime = 0; // packed date-time word

    // Client side: the 32-byte request.
    unsigned char* Encode(int* outLength) override;
    int Decode(unsigned char* message, int length) override;
};
