#pragma once
#include <cstdint>

#include "protocol/IPDU.h"

// 0xBB playback data; a 32-byte message with byte 15 = 0x12 marks the end of the data.
// The system never sends it.
class CRepPlayBackData : public IPDU {
public:
    int32_t channel = 0;
    const unsigned char* data = nullptr; // not owned
    int32_t length = 0;
    int32_t endFlag = 0;

    unsigned char* Encode(int* outLength) override;
    int Decode(unsigned char* message, int length) override;
};
