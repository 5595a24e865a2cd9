#include "device/routing/CCmdDealMdl.h"

#include "device/modules/CAlarmMdl.h"
#include "device/modules/CConfigMdl.h"
#include "device/CDevice.h"
#include "device/routing/CInnerWorkStream.h"
#include "device/modules/CLoginMdl.h"
#include "device/modules/CPlayBackMdl.h"
#include "device/modules/CRealPlayMdl.h"
#include "device/modules/CSearchMdl.h"
#include "device/modules/CSvrNetMdl.h"
#include "device/modules/CSysInfoMdl.h"
#include "device/modules/CUserAccountMdl.h"
#include "device/routing/ModuleId.h"
#include "protocol/PduHeader.h"

namespace {

struct GroupRoute {
    uint32_t group;
    int module;
};

constexpr GroupRoute kGroupRoutes[] = {
    {PDU_GROUP_SESSION, MODULE_LOGIN},        {PDU_GROUP_REALPLAY, MODULE_REALPLAY},
    {PDU_GROUP_PLAYBACK, MODULE_PLAYBACK},    {PDU_GROUP_ALARM, MODULE_ALARM},
    {PDU_GROUP_SEARCH, MODULE_SEARCH},        {PDU_GROUP_CONFIG, MODULE_CONFIG},
    {PDU_GROUP_SYSINFO, MODULE_SYSINFO},      {PDU_GROUP_USER, MODULE_USER_ACCOUNT},
};

} // namespace

int CCmdDealMdl::ModuleForGroup(uint32_t group)
{
    for (const GroupRoute& route : kGroupRoutes)
        if (route.group == group)
            return route.module;
    return MODULE_NONE;
}

bool CCmdDealMdl::AllowedBeforeLogin(uint32_t group, uint32_t code)
{
    return group == PDU_GROUP_SESSION &&
           (code == PDU_CODE_LOGIN || code == PDU_CODE_SUBLOGIN || code == PDU_CODE_KEEPALIVE);
}

int CCmdDealMdl::DealCmd(CRefPtr<CInnerWorkStream> item)
{
    if (!item)
        return -1;
    if (!item->RouteEmpty()) {
        Dispatch(item->PopRoute(), item);
        return -1;
    }
    if (item->routed)
        return -1; // the route has run out
    int module = ModuleForGroup(item->request.group);
    if (module == MODULE_NONE)
        return -1;
    // A peer that has not logged in changes nothing: only the session openers reach a module.
    if (!item->originLoggedIn && !AllowedBeforeLogin(item->request.group, item->request.code))
        return -1;
    item->routed = true;
    item->PushRoute(module);
    item->PushRoute(MODULE_SVRNET);
    return DealCmd(item);
}

void CCmdDealMdl::Dispatch(int moduleId, const CRefPtr<CInnerWorkStream>& item)
{
    CDevice* d = m_device;
    switch (moduleId) {
    case MODULE_SVRNET:
        if (d->SvrNet())
            d->SvrNet()->OnReply(item);
        break;
    case MODULE_LOGIN:
        if (d->Login())
            d->Login()->OnRequest(item);
        break;
    case MODULE_USER_ACCOUNT:
        if (d->UserAccount())
            d->UserAccount()->OnRequest(item);
        break;
    case MODULE_REALPLAY:
        if (d->RealPlay())
            d->RealPlay()->OnRealPlay(item);
        break;
    case MODULE_PLAYBACK:
        if (d->PlayBack())
            d->PlayBack()->OnPlayBack(item);
        break;
    case MODULE_SEARCH:
        if (d->Search())
            d->Search()->OnSearch(item);
        break;
    case MODULE_CONFIG:
        if (d->Config())
            d->Config()->OnRequest(item);
        break;
    case MODULE_ALARM:
        if (d->Alarm())
            d->Alarm()->OnSubscribe(item);
        break;
    case MODULE_SYSINFO:
        if (d->SysInfo())
            d->SysInfo()->OnRequest(item);
        break;
    default:
        break;
    }
}
