/*
 * Forwards each call with its arguments unchanged to a free SDK function, so return values, error
 * codes and filled buffers reach the caller just as the library left them. Nothing is checked,
 * retried or remembered here. The login returned by the first call is what the later session calls
 * take.
 */
#include "app/console/CZadizuriChannelSdk.h"

#include "sdk/darezozerir/Darezozerir.h"
#include "sdk/zadizuri/Zadizuri.h"

int32_t CZadizuriChannelSdk::Login(const char* ip, uint16_t port, const char* user, const char* password,
                                   uint8_t* deviceInfo, int* error)
{
    return ZdzLogin(ip, port, user, password, deviceInfo, error);
}

// Nothing in this class records the logout, so the caller must stop using the handle itself.
int CZadizuriChannelSdk::Logout(int32_t login)
{
    return ZdzLogout(login);
}

int CZadizuriChannelSdk::QueryInfo(int32_t login, int type, char* buffer, int size, int* returned, int waitMs)
{
    return ZdzQueryInfo(login, type, buffer, size, returned, waitMs);
}

int CZadizuriChannelSdk::GetConfig(int32_t login, uint32_t command, int channel, void* buffer, uint32_t size,
                                   uint32_t* returned, int waitMs)
{
    return ZdzGetConfig(login, command, channel, buffer, size, returned, waitMs);
}

int CZadizuriChannelSdk::GetConfigText(int32_t login, const char* name, int channel, char* buffer, uint32_t size,
                                       int* error, int waitMs)
{
    return ZdzGetConfigText(login, name, channel, buffer, size, error, waitMs);
}

// Takes no login: it works on text already in memory, and it is the one call that goes to the Drz
// library.
int CZadizuriChannelSdk::ParseText(const char* name, const char* text, void* record, uint32_t size, int* written)
{
    return DrzParseText(name, text, record, size, written);
}
