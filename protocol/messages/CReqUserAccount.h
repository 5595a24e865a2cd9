#pragma once
#include "protocol/messages/CTypedBodyMessage.h"
#include "protocol/PduHeader.h"

// 0xA6 user accounts: type, sub byte and optional body.
class CReqUserAccount : public CTypedBodyMessage {
public:
    CReqUserAccount() : CTypedBodyMessage(PDU_CMD_USER_ACCOUNT) {}
};
