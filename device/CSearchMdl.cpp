/*
 * Passes a search item to the device's command router; with no router, answers -1.
 */
#include "device/CSearchMdl.h"

#include "device/CCmdDealMdl.h"
#include "device/CDevice.h"
#include "device/CInnerWorkStream.h"

int CSearchMdl::OnSearch(CRefPtr<CInnerWorkStream> item)
{
    CCmdDealMdl* router = m_device->CmdDeal();
    return router ? router->DealCmd(item) : -1;
}
