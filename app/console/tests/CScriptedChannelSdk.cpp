/*
 * Plays a device whose answers come from public fields that a test sets beforehand. A login
 * accepts one password and passes the protocol choice in the info block. The channel names can
 * then be read in one block of 340-byte entries, or one at a time as text that ParseText turns
 * into a record. Counters and last-seen values show the test which path was taken.
 */
#include "app/console/tests/CScriptedChannelSdk.h"

#include "tools/ByteOrder.h"

#include <cstring>

int32_t CScriptedChannelSdk::Login(const char* ip, uint16_t port, const char* user, const char* pw, uint8_t* info,
                                   int* error)
{
    // Recorded before the password check, so a refused login still shows what was tried.
    lastIp = ip;
    lastPort = port;
    lastUser = user;
    if (password != pw) {
        *error = loginError;
        return 0;
    }
    ++logins;
    info[52] = json ? 1 : 0;
    return 77;
}

int CScriptedChannelSdk::Logout(int32_t)
{
    ++logouts;
    return 1;
}

int CScriptedChannelSdk::QueryInfo(int32_t, int type, char* buffer, int size, int* returned, int)
{
    if (protocolFails || type != 26 || size != 2048)
        return 0;
    putU32(reinterpret_cast<uint8_t*>(buffer) + 120, json ? 1 : 0);
    *returned = size;
    return 1;
}

int CScriptedChannelSdk::GetConfig(int32_t, uint32_t command, int, void* buffer, uint32_t size, uint32_t* returned,
                                   int)
{
    auto* out = static_cast<uint8_t*>(buffer);
    if (command == 1) {
        if (deviceInfoFails || size != 212)
            return 0;
        // The count travels in one byte: 8 names give 8, while 256 would read back as 0.
        out[181] = static_cast<uint8_t>(names.size());
    } else if (command == 3) {
        if (allNamesFail || size != names.size() * 340)
            return 0;
        for (size_t i = 0; i < names.size(); ++i) {
            uint8_t* entry = out + i * 340;
            if (unterminatedNames)
                std::memset(entry + 4, 'n', 336);
            else
                std::memcpy(entry + 4, names[i].data(), std::min<size_t>(names[i].size(), 335));
        }
    } else {
        return 0;
    }
    *returned = size;
    return 1;
}

int CScriptedChannelSdk::GetConfigText(int32_t, const char* name, int channel, char* buffer, uint32_t size, int*,
                                       int)
{
    // Counted before the checks below, so refused queries count too.
    ++textQueries;
    if (std::strcmp(name, "Encode") != 0 || failingChannels.count(channel) || channel >= int(names.size()))
        return 0;
    const std::string text = "channel=" + std::to_string(channel) + "\nname=" + names[channel] + "\n";
    // The copy carries no NUL. ParseText searches this text as a C string, so the caller's buffer
    // must be zero behind it.
    std::memcpy(buffer, text.data(), std::min<size_t>(text.size(), size));
    return 1;
}

int CScriptedChannelSdk::ParseText(const char*, const char* text, void* record, uint32_t size, int* written)
{
    const char* name = std::strstr(text, "name=");
    if (name == nullptr || size < 1572)
        return 0;
    name += 5;
    const char* end = std::strchr(name, '\n');
    auto* out = static_cast<uint8_t*>(record);
    if (unterminatedNames)
        std::memset(out + 4, 'n', size - 4);
    else
        std::memcpy(out + 4, name, std::min<size_t>(end - name, size - 5));
    *written = int(size);
    return 1;
}
