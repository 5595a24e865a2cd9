/*
 * Fits the SDK's functions into the provider's table of function pointers. The provider's hook
 * travels through the SDK as the callback's user value and is turned back into a pointer when a
 * login is lost.
 */
#include "provider/ZadizuriSeam.h"

#include "provider/CLiveStreamEngine.h"
#include "sdk/zadizuri/Zadizuri.h"

namespace {

// The SDK's callback carries the provider's hook as its user value.
void OnLost(int32_t login, const char* ip, uint16_t port, uintptr_t hook)
{
    // A null hook travels as 0, and the loss is then dropped.
    if (hook != 0)
        reinterpret_cast<SdkDisConnectHook>(hook)(login, ip, port, 0);
}

int Init(SdkDisConnectHook hook, long)
{
    return ZdzInit(&OnLost, reinterpret_cast<uintptr_t>(hook));
}

long Login(const char* ip, uint16_t port, const char* user, const char* password, uint8_t* deviceInfo, int* error)
{
    return ZdzLogin(ip, port, user, password, deviceInfo, error);
}

void Logout(long login)
{
    // The seam's handles are long, the SDK's are 32 bits wide.
    ZdzLogout(int32_t(login));
}

std::unique_ptr<CStreamEngineBase> CreateEngine()
{
    return std::make_unique<CLiveStreamEngine>();
}

} // namespace

NetSdkSeam ZadizuriSeam()
{
    NetSdkSeam seam;
    seam.Init = &Init;
    seam.Login = &Login;
    seam.Logout = &Logout;
    seam.CreateEngine = &CreateEngine;
    return seam;
}
