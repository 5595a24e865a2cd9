#pragma once
#include <cstdint>

#include "protocol/IPDU.h"

// 0xB5 user-accounts reply; the body (a built-in text with its NUL) depends on the type.
class CRepUserAccount : public IPDU {
public:
    int32_t type = 0;
    int32_t subByte = 0;
    // Client side, filled by Decode: the body inside the message.
    const unsigned char* body = nullptr;
    int32_t bodyLength = 0;

    // The built-in text for a type (1 rights, 5 groups, 9 users), null for any other.
    static const char* AccountText(int32_t type);

    unsigned char* Encode(int* outLength) override;
    int Decode(unsigned char* message, int length) override;
};
