#pragma once
#include <cstdint>

#include "protocol/IPDU.h"

// A message of a type (byte 8), a sub byte (byte 12) and, for a message longer than 32
// bytes, its body inside the message. The user-account and channel-information requests
// and the user-account reply share this layout under their own command bytes.
class CTypedBodyMessage : public IPDU {
public:
    int32_t type = 0;
    int32_t subByte = 0;
    const unsigned char* body = nullptr; // into the message
    int32_t bodyLength = 0;

    // The message with the body when one is set.
    unsigned char* Encode(int* outLength) override;
    int Decode(unsigned char* message, int length) override;

protected:
    explicit CTypedBodyMessage(uint8_t command) : command_(command) {}

private:
    uint8_t command_;
};
