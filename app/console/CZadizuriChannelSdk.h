/*
 * Adapts the abstract channel SDK interface to the real libraries without holding any state, so
 * the caller keeps the login handle and passes it to each later session call.
 */
#pragma once
// The add-device-source dialog's SDK calls on our zadizuri and darezozerir.
#include "app/console/IChannelSdk.h"

// No destructor logs out: whoever gets a nonzero login must also call Logout.
class CZadizuriChannelSdk : public IChannelSdk {
public:
    int32_t Login(const char* ip, uint16_t port, const char* user, const char* password, uint8_t* deviceInfo,
                  int* error) override;
    int Logout(int32_t login) override;
    int QueryInfo(int32_t login, int type, char* buffer, int size, int* returned, int waitMs) override;
    int GetConfig(int32_t login, uint32_t command, int channel, void* buffer, uint32_t size, uint32_t* returned,
                  int waitMs) override;
    int GetConfigText(int32_t login, const char* name, int channel, char* buffer, uint32_t size, int* error,
                      int waitMs) override;
    int ParseText(const char* name, const char* text, void* record, uint32_t size, int* written) override;
};
