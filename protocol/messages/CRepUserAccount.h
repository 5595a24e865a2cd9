#pragma once
#include <cstdint>

#include "protocol/messages/CTypedBodyMessage.h"
#include "protocol/PduHeader.h"

// 0xB5 user-accounts reply; the body (a built-in text with its NUL) depends on the type.
class CRepUserAccount : public CTypedBodyMessage {
public:
    CRepUserAccount() : CTypedBodyMessage(PDU_CMD_USER_ACCOUNT_REPLY) {}

    // The built-in text for a type (1 rights, 5 groups, 9 users), null for any other.
    static const char* AccountText(int32_t type);

    // The built-in text of the type as body; Decode (client side) is the shared one.
    unsigned char* Encode(int* outLength) override;
};
