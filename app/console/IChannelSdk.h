#pragma once
// The network and configuration SDK calls with which the add-device-source dialog lists a
// real device's channels. The program passes our zadizuri and darezozerir; tests pass a
// scripted device.
#include <cstdint>

class IChannelSdk {
public:
    static constexpr int kDeviceInfoSize = 53;
    static constexpr int kProtocolAnswerSize = 2048;
    static constexpr int kDeviceRecordSize = 212;
    static constexpr int kChannelEntrySize = 340;
    static constexpr int kConfigTextSize = 32768;
    static constexpr int kEncodeRecordSize = 1572;
    static constexpr int kWaitMs = 60000;

    virtual ~IChannelSdk() = default;
    // 0 on failure, with the reason in *error; deviceInfo gets kDeviceInfoSize bytes.
    virtual int32_t Login(const char* ip, uint16_t port, const char* user, const char* password,
                          uint8_t* deviceInfo, int* error) = 0;
    virtual int Logout(int32_t login) = 0;
    virtual int QueryInfo(int32_t login, int type, char* buffer, int size, int* returned, int waitMs) = 0;
    virtual int GetConfig(int32_t login, uint32_t command, int channel, void* buffer, uint32_t size,
                          uint32_t* returned, int waitMs) = 0;
    virtual int GetConfigText(int32_t login, const char* name, int channel, char* buffer, uint32_t size,
                              int* error, int waitMs) = 0;
    virtual int ParseText(const char* name, const char* text, void* record, uint32_t size, int* written) = 0;
};
