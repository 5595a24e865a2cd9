#include "device/modules/CSearchMdl.h"

#include <memory>
#include <new>

#include "device/routing/CCmdDealMdl.h"
#include "device/CDevice.h"
#include "device/routing/CInnerWorkStream.h"
#include "protocol/messages/CRepSearch.h"

int CSearchMdl::OnSearch(CRefPtr<CInnerWorkStream> item)
{
    if (!item)
        return -1;
    // A simulated device has no recordings: every search finds nothing.
    std::unique_ptr<CRepSearch> reply(new (std::nothrow) CRepSearch);
    if (reply) {
        reply->recordCount = 0;
        item->SetReply(std::move(reply));
    }
    CCmdDealMdl* router = m_device->CmdDeal();
    if (router)
        router->DealCmd(item);
    return 0;
}
