#pragma once
// A real device as the add-device-source fetch sees it, scripted per test.
#include "app/console/CChannelFetch.h"
#include "app/console/IChannelSdk.h"

#include <set>
#include <string>
#include <vector>

class CScriptedChannelSdk : public IChannelSdk {
public:
    std::string password = "vezod";
    int loginError = 1;            // reason given for a wrong password
    bool json = false;             // answers the protocol test as a JSON-protocol device
    bool protocolFails = false;
    bool deviceInfoFails = false;
    bool allNamesFail = false;
    std::vector<std::string> names;  // channel count = names.size() (at most 255)
    std::set<int> failingChannels;   // per-channel query fails
    bool unterminatedNames = false;  // entries and records filled to their end

    int logins = 0, logouts = 0, textQueries = 0;
    std::string lastIp, lastUser;
    uint16_t lastPort = 0;

    int32_t Login(const char* ip, uint16_t port, const char* user, const char* pw, uint8_t* info, int* error) override;
    int Logout(int32_t) override;
    int QueryInfo(int32_t, int type, char* buffer, int size, int* returned, int) override;
    int GetConfig(int32_t, uint32_t command, int channel, void* buffer, uint32_t size, uint32_t* returned, int) override;
    int GetConfigText(int32_t, const char* name, int channel, char* buffer, uint32_t size, int*, int) override;
    int ParseText(const char* name, const char* text, void* record, uint32_t size, int* written) override;
};

// Records what a fetch reports, in order.
class CRecordingFetchEvents : public IChannelFetchEvents {
public:
    std::vector<std::u16string> captions;
    std::vector<FetchedChannel> rows;
    std::vector<std::u16string> failures;
    std::vector<std::string> logs;
    int finished = 0;
    void OnCaption(const std::u16string& c) override { captions.push_back(c); }
    void OnRow(const FetchedChannel& r) override { rows.push_back(r); }
    void OnLoginFailed(const std::u16string& m) override { failures.push_back(m); }
    void OnLog(const std::string& l) override { logs.push_back(l); }
    void OnFinished() override { ++finished; }
};
