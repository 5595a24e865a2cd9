/*
 * Hands system-information items on to the device's command router, or returns -1 without one.
 */
#include "device/CSysInfoMdl.h"

#include "device/CCmdDealMdl.h"
#include "device/CDevice.h"
#include "device/CInnerWorkStream.h"

int CSysInfoMdl::OnRequest(CRefPtr<CInnerWorkStream> item)
{
    CCmdDealMdl* router = m_device->CmdDeal();
    return router ? router->DealCmd(item) : -1;
}
