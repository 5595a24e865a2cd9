#pragma once
// The add-device-source dialog's fetch, on its worker thread: log in to the real device,
// probe its protocol, read its channel count and names, log out. It reports through the
// events, which the dialog hands on to the UI thread; it touches nothing else.
#include "app/console/IChannelSdk.h"

#include <cstdint>
#include <string>

struct ChannelFetchLogin {
    std::u16string address;  // as typed
    uint16_t port = 0;
    std::u16string userName;
    std::u16string password;
};

struct FetchedChannel {
    int channel = 0;
    std::u16string name;         // the source's name: "%s_%d" or "%s:%d_%d"
    std::u16string channelName;  // the device's own name of the channel
};

class IChannelFetchEvents {
public:
    virtual ~IChannelFetchEvents() = default;
    virtual void OnCaption(const std::u16string& caption) = 0;
    virtual void OnRow(const FetchedChannel& row) = 0;
    virtual void OnLoginFailed(const std::u16string& message) = 0;
    virtual void OnLog(const std::string& utf8Line) = 0;
    // The last event of every fetch.
    virtual void OnFinished() = 0;
};

class CChannelFetch {
public:
    static constexpr int kMaxPerChannel = 32;

    CChannelFetch(IChannelSdk& sdk, IChannelFetchEvents& events);
    void Run(const ChannelFetchLogin& login);

private:
    void FetchChannels(int32_t handle, bool json);
    void FetchAll(int32_t handle, int count);
    void FetchEach(int32_t handle, int count);
    void Log(const std::string& line) { m_events.OnLog(line); }

    IChannelSdk& m_sdk;
    IChannelFetchEvents& m_events;
    ChannelFetchLogin m_login;
    std::string m_address;  // UTF-8, for the SDK and the log lines
};
