/*
 * Maps a received message to the group and code that pick its decoder. Binary messages are looked
 * up by their first byte in a 256-slot table built from kCommandRoutes; a message starting with
 * PDU_CMD_TEXT is matched by parameter name and method against kTextRoutes. Both paths write the
 * same group and code members, and a message without a route leaves them untouched, so the caller
 * zeroes them before Classify, as COperation::Parse does, and reads group 0 as unrecognised.
 */
#include "protocol/CCmdParser.h"

#include <array>
#include <string_view>

#include "protocol/PduHeader.h"
#include "protocol/PduTextReader.h"
#include "protocol/TextTools.h"

// Several commands may share one code: PLAYBACK, PLAYBACK_STOP and DOWNLOAD all give
// PDU_CODE_PLAYBACK, so group and code alone don't tell a start from a stop. MEDIA_CAP sits in the
// SYSINFO group although its code is 0xD0002, and CreateSysInfoPDU relies on that pairing.
static constexpr PduCommandRoute kCommandRoutes[] = {
    {PDU_CMD_LOGOUT, PDU_GROUP_SESSION, PDU_CODE_LOGOUT},
    {PDU_CMD_LOGOUT_REPLY, PDU_GROUP_SESSION, PDU_CODE_LOGOUT_REPLY},
    {PDU_CMD_REALPLAY, PDU_GROUP_REALPLAY, PDU_CODE_REALPLAY},
    {PDU_CMD_ALARM, PDU_GROUP_ALARM, PDU_CODE_ALARM},
    {PDU_CMD_MEDIA_CAP, PDU_GROUP_SYSINFO, PDU_CODE_MEDIA_CAP},
    {PDU_CMD_LOGIN, PDU_GROUP_SESSION, PDU_CODE_LOGIN},
    {PDU_CMD_KEEPALIVE, PDU_GROUP_SESSION, PDU_CODE_KEEPALIVE},
    {PDU_CMD_QUERY_CONFIG, PDU_GROUP_CONFIG, PDU_CODE_QUERY_CONFIG},
    {PDU_CMD_SYSINFO, PDU_GROUP_SYSINFO, PDU_CODE_SYSINFO},
    {PDU_CMD_SEARCH, PDU_GROUP_SEARCH, PDU_CODE_SEARCH},
    {PDU_CMD_USER_ACCOUNT, PDU_GROUP_USER, PDU_CODE_USER_ACCOUNT},
    {PDU_CMD_CHANNEL_INFO, PDU_GROUP_CONFIG, PDU_CODE_CHANNEL_INFO},
    {PDU_CMD_LOGIN_REPLY, PDU_GROUP_SESSION, PDU_CODE_LOGIN_REPLY},
    {PDU_CMD_KEEPALIVE_REPLY, PDU_GROUP_SESSION, PDU_CODE_KEEPALIVE_REPLY},
    {PDU_CMD_PLAYBACK_DATA, PDU_GROUP_PLAYBACK, PDU_CODE_PLAYBACK_DATA},
    {PDU_CMD_REALPLAY_DATA, PDU_GROUP_REALPLAY, PDU_CODE_REALPLAY_DATA},
    {PDU_CMD_PLAYBACK, PDU_GROUP_PLAYBACK, PDU_CODE_PLAYBACK},
    {PDU_CMD_PLAYBACK_STOP, PDU_GROUP_PLAYBACK, PDU_CODE_PLAYBACK},
    {PDU_CMD_PLAYBACK_SEEK, PDU_GROUP_PLAYBACK, PDU_CODE_SEEK},
    {PDU_CMD_DOWNLOAD, PDU_GROUP_PLAYBACK, PDU_CODE_PLAYBACK},
    {PDU_CMD_PLAYBACK_PAUSE, PDU_GROUP_PLAYBACK, PDU_CODE_PAUSE},
    {PDU_CMD_SUBLOGIN, PDU_GROUP_SESSION, PDU_CODE_SUBLOGIN}, // only when accepted
};

// Joins adjacent literals at compile time, so the argument must itself be a string literal.
#define TW_NAME(suffix) "Orvex.Device.Network." suffix
// Each name has two rows, one for the request and one for the response. Where a binary command
// exists for the same request, the row repeats its group and code, so either form reaches the same
// message class.
static constexpr PduTextRoute kTextRoutes[] = {
    {TW_NAME("ControlConnection.AckSubChannel"), "GetParameterNames", PDU_GROUP_SESSION, PDU_CODE_SUBLOGIN},
    {TW_NAME("ControlConnection.AckSubChannel"), "GetParameterNamesResponse", PDU_GROUP_SESSION, PDU_CODE_SUBLOGIN_REPLY},
    {TW_NAME("ControlConnection.Passive"), "AddObject", PDU_GROUP_CONFIG, PDU_CODE_ADD_CONN},
    {TW_NAME("ControlConnection.Passive"), "AddObjectResponse", PDU_GROUP_CONFIG, PDU_CODE_ADD_CONN_REPLY},
    {TW_NAME("ControlConnection.Passive"), "DeleteObject", PDU_GROUP_CONFIG, PDU_CODE_DEL_CONN},
    {TW_NAME("ControlConnection.Passive"), "DeleteObjectResponse", PDU_GROUP_CONFIG, PDU_CODE_DEL_CONN_REPLY},
    {TW_NAME("Monitor.General"), "GetParameterNames", PDU_GROUP_REALPLAY, PDU_CODE_REALPLAY},
    {TW_NAME("Monitor.General"), "GetParameterNamesResponse", PDU_GROUP_REALPLAY, PDU_CODE_REALPLAY_REPLY},
    {TW_NAME("PlayBack.download"), "GetParameterNames", PDU_GROUP_PLAYBACK, PDU_CODE_PLAYBACK},
    {TW_NAME("PlayBack.download"), "GetParameterNamesResponse", PDU_GROUP_PLAYBACK, PDU_CODE_PLAYBACK_REPLY},
    {TW_NAME("PlayBack.General"), "GetParameterNames", PDU_GROUP_PLAYBACK, PDU_CODE_PLAYBACK},
    {TW_NAME("PlayBack.General"), "GetParameterNamesResponse", PDU_GROUP_PLAYBACK, PDU_CODE_PLAYBACK_REPLY},
    {TW_NAME("PlayBack.Stop"), "GetParameterNames", PDU_GROUP_PLAYBACK, PDU_CODE_PLAYBACK},
    {TW_NAME("PlayBack.Stop"), "GetParameterNamesResponse", PDU_GROUP_PLAYBACK, PDU_CODE_PLAYBACK_REPLY},
    {TW_NAME("PlayBack.Offset"), "GetParameterNames", PDU_GROUP_PLAYBACK, PDU_CODE_SEEK},
    {TW_NAME("PlayBack.Offset"), "GetParameterNamesResponse", PDU_GROUP_PLAYBACK, PDU_CODE_SEEK_REPLY},
    {TW_NAME("PlayBack.Pause"), "GetParameterNames", PDU_GROUP_PLAYBACK, PDU_CODE_PAUSE},
    {TW_NAME("PlayBack.Pause"), "GetParameterNamesResponse", PDU_GROUP_PLAYBACK, PDU_CODE_PAUSE_REPLY},
};
#undef TW_NAME

std::span<const PduCommandRoute> CCmdParser::CommandRoutes() { return kCommandRoutes; }
std::span<const PduTextRoute> CCmdParser::TextRoutes() { return kTextRoutes; }

namespace {
struct CommandSlot {
    uint32_t group = 0;
    uint32_t code = 0;
};

// One lookup per message instead of a table scan.
const std::array<CommandSlot, 256>& CommandSlots()
{
    // Built once, on the first call; initialisation of a local static is thread-safe.
    static const std::array<CommandSlot, 256> slots = [] {
        std::array<CommandSlot, 256> s{};
        // Commands without a row keep group 0, which works as the empty mark because the lowest
        // real group is 1.
        for (const PduCommandRoute& r : kCommandRoutes)
            s[r.command] = CommandSlot{r.group, r.code};
        return s;
    }();
    return slots;
}
} // namespace

int CCmdParser::Classify(unsigned char* message, int length, int acceptBinarySubLogin)
{
    if (!message)
        return 0;
    // An empty message has no command byte to read, so it counts as handled but unclassified.
    if (length <= 0)
        return 1;
    const uint8_t command = message[0];
    if (command == PDU_CMD_TEXT) {
        ClassifyText(message, length);
        return 1;
    }
    // Without this exit the table row for 0xF1 would classify the message as a sub login.
    if (command == PDU_CMD_SUBLOGIN && !acceptBinarySubLogin)
        return 1;
    const CommandSlot& slot = CommandSlots()[command];
    if (slot.group != 0) {
        group = slot.group;
        code = slot.code;
    }
    return 1;
}

void CCmdParser::ClassifyText(unsigned char* message, int length)
{
    const PduTextReader text(message, length);
    std::string_view name;
    if (!text.Find("ParameterName:", &name))
        return;
    std::string_view method;
    // Without a method no row can match, since a name alone fits both a request and its response.
    const bool haveMethod = text.Find("Method:", &method);
    for (const PduTextRoute& r : kTextRoutes) {
        if (!EqualsNoCase(name, r.parameterName))
            continue;
        if (haveMethod && EqualsNoCase(method, r.method)) {
            group = r.group;
            code = r.code;
            return;
        }
    }
}
