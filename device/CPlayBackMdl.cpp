/*
 * Passes each playback item to the device's command router, or answers -1 without one.
 */
#include "device/CPlayBackMdl.h"

#include "device/CCmdDealMdl.h"
#include "device/CDevice.h"
#include "device/CInnerWorkStream.h"

int CPlayBackMdl::OnPlayBack(CRefPtr<CInnerWorkStream> item)
{
    CCmdDealMdl* router = m_device->CmdDeal();
    return router ? router->DealCmd(item) : -1;
}
