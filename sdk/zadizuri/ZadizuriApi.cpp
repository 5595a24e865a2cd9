// The SDK's exported calls: each finds the instance and its handle, and gives 0 when
// either is gone.
#include <arpa/inet.h>
#include <string>

#include "sdk/zadizuri/CZdzLogin.h"
#include "sdk/zadizuri/CZdzPlay.h"
#include "sdk/zadizuri/CZdzSdk.h"
#include "sdk/zadizuri/Zadizuri.h"

namespace {

// Strips spaces and tabs at both ends and leaves inner ones alone. For " ab " first is 1 and the
// last non-blank is 2, so 2 - 1 + 1 = 2 characters are kept. Text of blanks alone gives an empty
// string, which inet_pton then refuses.
std::string TrimBlanks(const char* text)
{
    std::string s(text);
    const char* blanks = " \t";
    const size_t first = s.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

std::shared_ptr<CZdzLogin> FindLogin(int32_t handle)
{
    auto sdk = CZdzSdk::Instance();
    return sdk ? sdk->FindLogin(handle) : nullptr;
}

} // namespace

int ZdzInit(ZdzDisconnectCallback callback, uintptr_t user)
{
    return CZdzSdk::Init(callback, user);
}

int ZdzCleanup(void)
{
    return CZdzSdk::Cleanup();
}

int32_t ZdzLogin(const char* ip, uint16_t port, const char* user, const char* password, uint8_t* deviceInfo,
                 int* error)
{
    int ignored = 0;
    // A caller may pass no error pointer; the local takes the code then, so later writes need no
    // check. Without an instance the call returns before any code is written.
    int* code = error ? error : &ignored;
    auto sdk = CZdzSdk::Instance();
    if (!sdk)
        return 0;
    in_addr address{};
    const std::string trimmed = ip ? TrimBlanks(ip) : std::string();
    // inet_pton takes dotted IPv4 text only, so a host name fails here, before a login object
    // exists.
    if (!ip || port == 0 || inet_pton(AF_INET, trimmed.c_str(), &address) != 1) {
        *code = ZDZ_ERROR_CONNECT;
        return 0;
    }
    // The login keeps the caller's text with its blanks, while Open gets the trimmed address to
    // connect to.
    auto login = std::make_shared<CZdzLogin>(sdk, CZdzSdk::NextHandle(), ip, port);
    if (!login->Open(trimmed.c_str(), user, password, deviceInfo, code))
        return 0;
    return login->Handle();
}

int ZdzLogout(int32_t login)
{
    auto found = FindLogin(login);
    return found && found->End(true) ? 1 : 0;
}

int32_t ZdzStartLive(int32_t login, int channel, int /*reserved*/)
{
    auto sdk = CZdzSdk::Instance();
    auto found = sdk ? sdk->FindLogin(login) : nullptr;
    if (!found)
        return 0;
    auto play = found->StartLive(channel);
    if (!play)
        return 0;
    // Add first, check second. The other way round, a login ending between the two steps would
    // leave its play in the table for good.
    sdk->AddPlay(play);
    // Ended meanwhile: its shutdown may have missed the new play.
    if (!found->IsLive()) {
        sdk->RemovePlay(play->Handle());
        play->Stop();
        return 0;
    }
    return play->Handle();
}

int ZdzSetLiveCallback(int32_t play, ZdzRealDataCallback callback, uintptr_t user, uint32_t /*flags*/)
{
    auto sdk = CZdzSdk::Instance();
    auto found = sdk ? sdk->FindPlay(play) : nullptr;
    if (!found)
        return 0;
    auto login = found->Login();
    // A play whose login is gone or has ended takes no new callback.
    return login && login->IsLive() && found->SetCallback(callback, user) ? 1 : 0;
}

int ZdzStopLive(int32_t play)
{
    auto sdk = CZdzSdk::Instance();
    // Taking the play out of the table makes a second stop of the same handle find nothing and
    // give 0.
    auto found = sdk ? sdk->TakePlay(play) : nullptr;
    if (!found)
        return 0;
    const bool stopped = found->Stop();
    auto login = found->Login();
    // The login releases the play only after Stop has succeeded; if the login is already gone, the
    // call gives 0 although the play was stopped.
    return stopped && login && login->Release(*found) ? 1 : 0;
}

int ZdzQueryInfo(int32_t login, int type, char* buffer, int size, int* returned, int waitMs)
{
    auto found = FindLogin(login);
    return found && found->QueryInfo(type, buffer, size, returned, waitMs) ? 1 : 0;
}

int ZdzGetConfig(int32_t login, uint32_t command, int /*channel*/, void* buffer, uint32_t size, uint32_t* returned,
                 int waitMs)
{
    auto found = FindLogin(login);
    return found && found->GetConfig(command, buffer, size, returned, waitMs) ? 1 : 0;
}

int ZdzGetConfigText(int32_t login, const char* name, int channel, char* buffer, uint32_t size, int* error,
                     int waitMs)
{
    auto found = FindLogin(login);
    return found && found->GetConfigText(name, channel, buffer, size, error, waitMs) ? 1 : 0;
}
