/*
 * Turns the C entry points into calls on one source, on the source registry or on the network SDK
 * seam, and stops exceptions at that border. The functions that return int run their body through
 * one wrapper, which turns a throw into a debug line and 0. The callback registration returns a
 * pointer and so has a catch of its own.
 */
#include "provider/DeviceFunctions.h"

#include "provider/CSourceRegistry.h"
#include "provider/CStreamSource.h"
#include "provider/NetSdkSeam.h"
#include "tools/DebugOutput.h"

namespace {

// No exception may cross into the application: a failure becomes 0 and a line.
template <class F>
int Guarded(const char* name, F body)
{
    try {
        return body();
    } catch (...) {
        DebugOutputF("%s failed: out of memory or an unexpected error\n", name);
        return 0;
    }
}

} // namespace

extern "C" {

int DEVICE_IniNetSDK()
{
    return Guarded("DEVICE_IniNetSDK", [] {
        const NetSdkSeam& sdk = GetNetSdkSeam();
        // A seam without Init gives 0, the same result as an exception.
        return sdk.Init ? sdk.Init(&OnSdkDisConnect, 0) : 0;
    });
}

UserDisConnectCallback DEVICE_RegisterUserDisConnect(UserDisConnectCallback callback)
{
    try {
        return GetSourceRegistry().RegisterUserDisConnect(callback);
    } catch (...) {
        DebugOutput("DEVICE_RegisterUserDisConnect failed\n");
        return nullptr;
    }
}

int DEVICE_RegisterDeviceSource(LoginInfor* login, CStreamSource* source)
{
    // The long result is compared with 0 before it becomes an int, so a value whose low 32 bits
    // are all zero still counts as success.
    return Guarded("DEVICE_RegisterDeviceSource",
                   [&] { return source != nullptr && source->Login(login) != 0 ? 1 : 0; });
}

int DEVICE_UnRegisterDeviceSource(CStreamSource* source)
{
    return Guarded("DEVICE_UnRegisterDeviceSource",
                   [&] { return GetSourceRegistry().Unregister(source) ? 1 : 0; });
}

int DEVICE_AddStreamReceive(CStreamSource* source, IDataReceiver* receiver, int reTimeKey)
{
    return Guarded("DEVICE_AddStreamReceive", [&] {
        // Both pointers are tested before the source is touched; the key is passed on unchecked.
        if (source == nullptr || receiver == nullptr)
            return 0;
        source->AddStreamReceiver(receiver, reTimeKey);
        return 1;
    });
}

int DEVICE_RemoveStreamReceive(CStreamSource* source, IDataReceiver* receiver, int reTimeKey)
{
    return Guarded("DEVICE_RemoveStreamReceive", [&] {
        if (source == nullptr || receiver == nullptr)
            return 0;
        // The 1 returned below says that the request was passed on, not that the receiver had been
        // attached.
        source->RemoveStreamReceiver(receiver, reTimeKey);
        return 1;
    });
}

int DEVICE_StartEngine()
{
    return Guarded("DEVICE_StartEngine", [] {
        GetSourceRegistry().StartEngines();
        return 1;
    });
}

int DEVICE_StopEngine()
{
    return Guarded("DEVICE_StopEngine", [] {
        GetSourceRegistry().StopEngines();
        return 1;
    });
}

int DEVICE_ClearSrouce()
{
    return Guarded("DEVICE_ClearSrouce", [] {
        GetSourceRegistry().Clear();
        return 1;
    });
}

} // extern "C"
