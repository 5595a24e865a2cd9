#include "provider/CLiveStreamSource.h"

#include "provider/CSourceRegistry.h"
#include "provider/CStreamEngineBase.h"
#include "provider/LoginDeviceInfor.h"
#include "provider/NetSdkSeam.h"
#include "tools/DebugOutput.h"

CLiveStreamSource::CLiveStreamSource() = default;

CLiveStreamSource::~CLiveStreamSource()
{
    ReleaseEngine();
}

long CLiveStreamSource::Login(LoginInfor* login)
{
    try {
        if (engine_) {
            // A second engine would pump into this source beside the first for ever.
            DebugOutput("Start Device Engine Faild! the source is already logged in\n");
            return 0;
        }
        auto* record = dynamic_cast<LoginDeviceInfor*>(login);
        if (record == nullptr) {
            DebugOutput("Start Device Engine Faild! not a device login record\n");
            return 0;
        }
        const NetSdkSeam& sdk = GetNetSdkSeam();
        if (sdk.Login == nullptr || sdk.CreateEngine == nullptr) {
            DebugOutput("Start Device Engine Faild! no network SDK in this build\n");
            return 0;
        }
        CSourceRegistry& registry = GetSourceRegistry();
        long handle = registry.FindLogin(record->DeviceIP, record->DevicePort);
        bool newLogin = false;
        if (handle == 0) {
            // The SDK login talks to the device: no registry lock around it.
            handle = sdk.Login(record->DeviceIP.c_str(), record->DevicePort, record->UserName.c_str(),
                               record->Password.c_str(), record->DeviceInfo, &record->ErrorCode);
            if (handle == 0)
                return 0;
            newLogin = true;
        }
        std::unique_ptr<CStreamEngineBase> engine = sdk.CreateEngine();
        if (!engine) {
            if (newLogin && sdk.Logout)
                sdk.Logout(handle);
            return 0;
        }
        loginHandle_ = handle;
        engine_ = std::move(engine);
        registry.SetLogin(record->DeviceIP, record->DevicePort, handle);
        registry.Insert(this);
        login_ = record;
        // A real-play the device refuses leaves the source registered and silent.
        engine_->Start(this);
        return 1;
    } catch (...) {
        DebugOutput("Start Device Engine Faild! out of memory\n");
        return 0;
    }
}

bool CLiveStreamSource::LoginOut()
{
    if (loginHandle_ == 0)
        return true;
    const auto* record = dynamic_cast<const LoginDeviceInfor*>(login_);
    // Of several sources sharing one device login, the first to log out ends it.
    if (record && GetSourceRegistry().TakeLogin(record->DeviceIP, record->DevicePort)) {
        const NetSdkSeam& sdk = GetNetSdkSeam();
        if (sdk.Logout)
            sdk.Logout(loginHandle_);
    }
    loginHandle_ = 0;
    return true;
}
