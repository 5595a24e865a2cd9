/*
 * Hands subscription items to the device's command router, or returns -1 when there is none.
 */
#include "device/CAlarmMdl.h"

#include "device/CCmdDealMdl.h"
#include "device/CDevice.h"
#include "device/CInnerWorkStream.h"

int CAlarmMdl::OnSubscribe(CRefPtr<CInnerWorkStream> item)
{
    CCmdDealMdl* router = m_device->CmdDeal();
    return router ? router->DealCmd(item) : -1;
}
