#include "device/modules/CLoginMdl.h"

#include <memory>
#include <new>

#include "device/routing/CCmdDealMdl.h"
#include "device/connections/CDataCenter.h"
#include "device/CDevice.h"
#include "device/routing/CInnerWorkStream.h"
#include "device/transport/CTcpSocket.h"
#include "protocol/messages/CRepKeeplive.h"
#include "protocol/messages/CRepLogin.h"
#include "protocol/messages/CRepSubLogin.h"
#include "protocol/messages/CReqLogin.h"
#include "protocol/messages/CReqSubLogin.h"
#include "protocol/PduHeader.h"
#include "tools/DebugOutput.h"

int CLoginMdl::OnRequest(CRefPtr<CInnerWorkStream> item)
{
    if (!item)
        return -1;
    switch (item->request.code) {
    case PDU_CODE_LOGIN:
        OnLogin(item.get());
        break;
    case PDU_CODE_SUBLOGIN:
        OnSubLogin(item.get());
        break;
    case PDU_CODE_KEEPALIVE:
        OnKeepAlive(item.get());
        break;
    default: // logout and sub-logout: no reply, the client stays logged in
        break;
    }
    CCmdDealMdl* router = m_device->CmdDeal();
    return router ? router->DealCmd(item) : -1;
}

void CLoginMdl::OnLogin(CInnerWorkStream* item)
{
    auto* request = dynamic_cast<CReqLogin*>(item->request.message.get());
    CDataCenter* center = m_device->DataCenter();
    if (!request || !center)
        return;
    std::unique_ptr<CRepLogin> reply(new (std::nothrow) CRepLogin);
    if (!reply)
        return;
    int refusal = m_device->CheckAccount(request->userName, request->password);
    if (refusal != 0) {
        // The connection stays unbound, so the registry would not find it: answer it
        // directly. Neither the name nor the password goes to the log.
        reply->result = 0;
        reply->detailCode = static_cast<uint8_t>(refusal);
        item->replyToOrigin = true;
        if (item->origin)
            DebugOutputF("login refused from %s:%d (%s)\n", item->origin->PeerIp(), item->origin->PeerPort(),
                         refusal == kRefusedWrongPassword ? "wrong password" : "unknown user");
    } else {
        // The connection the key names is the one the login came on.
        if (item->origin)
            center->OnLogin(item->origin);
        reply->result = 1;
        reply->version = static_cast<uint8_t>(center->ProtocolVersion());
        reply->channelCount = static_cast<uint32_t>(center->ChannelCount());
        reply->sessionId = item->connectionKey;
    }
    item->SetReply(std::move(reply));
}

void CLoginMdl::OnSubLogin(CInnerWorkStream* item)
{
    auto* request = dynamic_cast<CReqSubLogin*>(item->request.message.get());
    CDataCenter* center = m_device->DataCenter();
    if (!request || !center)
        return;
    bool attached = item->origin && center->OnSubLogin(item->origin, request->sessionId, request->connectionId) == 0;
    std::unique_ptr<CRepSubLogin> reply(new (std::nothrow) CRepSubLogin);
    if (!reply)
        return;
    reply->success = attached ? 1 : 0;
    reply->sessionId = request->sessionId;
    reply->transactionId = request->transactionId;
    reply->version = static_cast<uint8_t>(center->ProtocolVersion());
    if (attached) {
        item->connectionKey = request->sessionId;
        item->subId = request->connectionId;
    } else {
        // Whatever holds (session id, connection id) must not read this as its own
        // success: the failure goes back to the connection that asked.
        item->replyToOrigin = true;
    }
    item->SetReply(std::move(reply));
}

void CLoginMdl::OnKeepAlive(CInnerWorkStream* item)
{
    std::unique_ptr<CRepKeeplive> reply(new (std::nothrow) CRepKeeplive);
    if (reply)
        item->SetReply(std::move(reply));
}
