#include "device/modules/CUserAccountMdl.h"

#include <memory>
#include <new>

#include "device/routing/CCmdDealMdl.h"
#include "device/CDevice.h"
#include "device/routing/CInnerWorkStream.h"
#include "protocol/messages/CRepUserAccount.h"
#include "protocol/messages/CReqUserAccount.h"

int CUserAccountMdl::OnRequest(CRefPtr<CInnerWorkStream> item)
{
    if (!item)
        return -1;
    auto* request = dynamic_cast<CReqUserAccount*>(item->request.message.get());
    std::unique_ptr<CRepUserAccount> reply(request ? new (std::nothrow) CRepUserAccount : nullptr);
    if (reply) {
        // The encoder supplies the built-in account text of the type.
        reply->type = request->type;
        reply->subByte = 0;
        item->SetReply(std::move(reply));
    }
    CCmdDealMdl* router = m_device->CmdDeal();
    return router ? router->DealCmd(item) : -1;
}
