#pragma once
// Where the network SDK and the live engine meet the provider: the one seam that the
// live-source layer fills: by default libzadizuri.so and the live engine (ZadizuriSeam).
#include <cstdint>
#include <memory>

class CStreamEngineBase;

// The SDK's disconnect callback: (login handle, device address text, port, user value).
using SdkDisConnectHook = void (*)(long loginHandle, const char* deviceIp, int devicePort, long user);

struct NetSdkSeam {
    // Initialises the SDK with the provider's disconnect hook; its result.
    int (*Init)(SdkDisConnectHook hook, long user) = nullptr;
    // Logs in to a device: the login handle, 0 on failure. `deviceInfo` is the record's
    // 53-byte output area, `errorCode` its error-code output.
    long (*Login)(const char* deviceIp, uint16_t devicePort, const char* userName, const char* password,
                  uint8_t* deviceInfo, int* errorCode) = nullptr;
    void (*Logout)(long loginHandle) = nullptr;
    // A new live engine (its reusable frame with it), owned by the source from then on.
    std::unique_ptr<CStreamEngineBase> (*CreateEngine)() = nullptr;
};

// The seam in use. Set only before any source logs in (tests).
const NetSdkSeam& GetNetSdkSeam();
void SetNetSdkSeam(const NetSdkSeam& seam);
