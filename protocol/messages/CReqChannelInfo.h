#pragma once
#include "protocol/messages/CTypedBodyMessage.h"
#include "protocol/PduHeader.h"

// 0xA8 channel information: type, sub byte and optional body.
class CReqChannelInfo : public CTypedBodyMessage {
public:
    CReqChannelInfo() : CTypedBodyMessage(PDU_CMD_CHANNEL_INFO) {}
};
