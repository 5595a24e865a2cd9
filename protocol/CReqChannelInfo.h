#pragma once
#include "protocol/CTypedBodyRequest.h"
#include "protocol/PduHeader.h"

// 0xA8 channel information: type, sub byte and optional body.
class CReqChannelInfo : public CTypedBodyRequest {
public:
    CReqChannelInfo() : CTypedBodyRequest(PDU_CMD_CHANNEL_INFO) {}
};
