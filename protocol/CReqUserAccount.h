#pragma once
#include "protocol/CTypedBodyRequest.h"
#include "protocol/PduHeader.h"

// 0xA6 user accounts: type, sub byte and optional body.
class CReqUserAccount : public CTypedBodyRequest {
public:
    CReqUserAccount() : CTypedBodyRequest(PDU_CMD_USER_ACCOUNT) {}
};
