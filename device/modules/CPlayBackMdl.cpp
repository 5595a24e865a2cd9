#include "device/modules/CPlayBackMdl.h"

#include "device/routing/CCmdDealMdl.h"
#include "device/CDevice.h"
#include "device/routing/CInnerWorkStream.h"

int CPlayBackMdl::OnPlayBack(CRefPtr<CInnerWorkStream> item)
{
    CCmdDealMdl* router = m_device->CmdDeal();
    return router ? router->DealCmd(item) : -1;
}
