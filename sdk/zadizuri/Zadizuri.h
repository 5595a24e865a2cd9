#pragma once
// The network SDK's interface (libzadizuri.so): a client of the devices' protocol. One
// instance per process. Handles are non-zero 32-bit values, never reused in a process;
// 0 means failure, and every call gives 0 before ZdzInit and after ZdzCleanup.
#include <stdint.h>

#define ZADIZURI_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

// A login was lost (its connections ended without the SDK ending them). Runs once per
// lost login, on the SDK's dispatcher thread; `ip` is the address text as ZdzLogin got it.
// Any call but ZdzCleanup may be made inside it; the handle is already dead.
typedef void (*ZdzDisconnectCallback)(int32_t login, const char* ip, uint16_t port, uintptr_t user);
// One block of live data of a play, valid during the call. Calls of one play come one at
// a time and in order.
typedef void (*ZdzRealDataCallback)(int32_t play, uint32_t dataType, const uint8_t* data, uint32_t length,
                                    int32_t param, uintptr_t user);

enum {
    ZDZ_DEVICE_INFO_SIZE = 53,
    ZDZ_QUERY_INFO_SIZE = 2048,
    ZDZ_DEVICE_CONFIG_SIZE = 212,
    ZDZ_CHANNEL_ENTRY_SIZE = 340,
    ZDZ_CONFIG_DEVICE = 1,   // ZdzGetConfig: the device record
    ZDZ_CONFIG_CHANNELS = 3, // ZdzGetConfig: one name entry per channel
    ZDZ_QUERY_PROTOCOL = 26, // ZdzQueryInfo: the device's answer to the protocol test
};

// Login error codes.
enum {
    ZDZ_ERROR_PASSWORD = 1,
    ZDZ_ERROR_USER = 2,
    ZDZ_ERROR_TIMEOUT = 3,
    ZDZ_ERROR_CONNECT = 9,
};

ZADIZURI_API int ZdzInit(ZdzDisconnectCallback callback, uintptr_t user);
// Ends every login without callbacks, waits for callbacks in flight, joins the SDK's
// threads. Never from inside a callback.
ZADIZURI_API int ZdzCleanup(void);

// `deviceInfo`: 53 bytes filled on success. `error`: the reason on failure.
ZADIZURI_API int32_t ZdzLogin(const char* ip, uint16_t port, const char* user, const char* password,
                              uint8_t* deviceInfo, int* error);
ZADIZURI_API int ZdzLogout(int32_t login);

ZADIZURI_API int32_t ZdzStartLive(int32_t login, int channel, int reserved);
ZADIZURI_API int ZdzSetLiveCallback(int32_t play, ZdzRealDataCallback callback, uintptr_t user, uint32_t flags);
// Returns only when no data callback of the play runs or will start (a call from inside
// the play's own callback does not wait for itself).
ZADIZURI_API int ZdzStopLive(int32_t play);

ZADIZURI_API int ZdzQueryInfo(int32_t login, int type, char* buffer, int size, int* returned, int waitMs);
ZADIZURI_API int ZdzGetConfig(int32_t login, uint32_t command, int channel, void* buffer, uint32_t size,
                              uint32_t* returned, int waitMs);
ZADIZURI_API int ZdzGetConfigText(int32_t login, const char* name, int channel, char* buffer, uint32_t size,
                                  int* error, int waitMs);

#ifdef __cplusplus
}
#endif
