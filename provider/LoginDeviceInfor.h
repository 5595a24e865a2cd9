#pragma once
#include "provider/LoginInfor.h"

#include <cstdint>
#include <string>

// The login record of a live source: which real device and channel to pull, and the
// network SDK login's output areas.
class LUMORA_API LoginDeviceInfor : public LoginInfor {
public:
    LoginDeviceInfor() = default;
    LoginDeviceInfor(const LoginDeviceInfor&) = default;
    LoginDeviceInfor& operator=(const LoginDeviceInfor&) = default;
    ~LoginDeviceInfor() override;

    std::string DeviceIP; // with DevicePort, the key of the shared login
    uint16_t DevicePort = 0;
    std::string UserName;
    std::string Password; // never written to the debug sink
    int ChannelID = 0;    // 0-based channel of the real device
    uint8_t DeviceInfo[53] = {}; // filled by the SDK login; nobody reads it
    int ErrorCode = 0;           // the SDK login's error code
};
