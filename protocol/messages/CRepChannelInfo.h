#pragma once
#include <cstdint>

#include "protocol/IPDU.h"

// 0xB8 channel-information reply; for type 1 the body is the channel-name text with its
// NUL, for any other type there is none.
class CRepChannelInfo : public IPDU {
public:
    int32_t type = 0;
    int32_t subByte = 0;
    const char* channelNames = nullptr; // not owned; null sends an empty text
    // Client side, filled by Decode: the text's length inside the message, without NUL
    // (the received text need not end with one).
    int32_t channelNamesLength = 0;

    unsigned char* Encode(int* outLength) override;
    int Decode(unsigned char* message, int length) override;
};
