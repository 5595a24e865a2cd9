/*
 * Gives the registry a discovery responder when it has none. EnsureDiscovery returns true for
 * failure: false means one was already there or has just been installed.
 */
#include "device/CDiscoveryResponder.h"

#include <memory>
#include <new>

#include "device/CDeviceRegistry.h"

int CDiscoveryResponder::Start(const char*)
{
    return 0;
}

bool EnsureDiscovery(const char* ip)
{
    CDeviceRegistry& registry = CDeviceRegistry::Instance();
    if (registry.HasResponder())
        return false;
    std::unique_ptr<CDiscoveryResponder> responder(new (std::nothrow) CDiscoveryResponder);
    if (!responder)
        return true;
    registry.ResetForResponder();
    if (responder->Start(ip) != 0)
        return true;
    registry.InstallResponder(std::move(responder));
    return false;
}
