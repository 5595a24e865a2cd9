#pragma once
// The 32-byte header in front of every message, the command byte and the group and code
// on which the server routes.
#include <cstddef>
#include <cstdint>

#include "tools/ByteOrder.h"

enum PduCommand : uint8_t {
    PDU_CMD_LOGOUT = 0x0A,
    PDU_CMD_LOGOUT_REPLY = 0x0B,
    PDU_CMD_REALPLAY = 0x11,
    PDU_CMD_ALARM = 0x68,
    PDU_CMD_ALARM_REPLY = 0x69,
    PDU_CMD_MEDIA_CAP = 0x83,
    PDU_CMD_LOGIN = 0xA0,
    PDU_CMD_KEEPALIVE = 0xA1,
    PDU_CMD_QUERY_CONFIG = 0xA3,
    PDU_CMD_SYSINFO = 0xA4,
    PDU_CMD_SEARCH = 0xA5,
    PDU_CMD_USER_ACCOUNT = 0xA6,
    PDU_CMD_CHANNEL_INFO = 0xA8,
    PDU_CMD_LOGIN_REPLY = 0xB0,
    PDU_CMD_KEEPALIVE_REPLY = 0xB1,
    PDU_CMD_QUERY_CONFIG_REPLY = 0xB3,
    PDU_CMD_SYSINFO_REPLY = 0xB4,
    PDU_CMD_USER_ACCOUNT_REPLY = 0xB5,
    PDU_CMD_SEARCH_REPLY = 0xB6,
    PDU_CMD_CHANNEL_INFO_REPLY = 0xB8,
    PDU_CMD_PLAYBACK_DATA = 0xBB,
    PDU_CMD_REALPLAY_DATA = 0xBC,
    PDU_CMD_PLAYBACK = 0xC2,
    PDU_CMD_PLAYBACK_STOP = 0xC9,
    PDU_CMD_PLAYBACK_SEEK = 0xCA,
    PDU_CMD_DOWNLOAD = 0xCB,
    PDU_CMD_PLAYBACK_PAUSE = 0xCC,
    PDU_CMD_SUBLOGIN = 0xF1,
    PDU_CMD_TEXT = 0xF4,
};

// (n << 16) | 1
enum PduGroup : uint32_t {
    PDU_GROUP_SESSION = 0x1,
    PDU_GROUP_REALPLAY = 0x10001,
    PDU_GROUP_PLAYBACK = 0x20001,
    PDU_GROUP_ALARM = 0x30001,
    PDU_GROUP_SEARCH = 0x50001,
    PDU_GROUP_CONFIG = 0x70001,
    PDU_GROUP_SYSINFO = 0xB0001,
    PDU_GROUP_USER = 0xC0001,
};

// In group 0x1 plain numbers; elsewhere (m << 16) | k, a request even and its reply odd.
enum PduCode : uint32_t {
    PDU_CODE_LOGIN = 2,
    PDU_CODE_LOGIN_REPLY = 3,
    PDU_CODE_LOGOUT = 4,
    PDU_CODE_LOGOUT_REPLY = 5,
    PDU_CODE_SUBLOGIN = 6,
    PDU_CODE_SUBLOGIN_REPLY = 7,
    PDU_CODE_SUBLOGOUT = 8,
    PDU_CODE_SUBLOGOUT_REPLY = 9,
    PDU_CODE_KEEPALIVE = 10,
    PDU_CODE_KEEPALIVE_REPLY = 11,
    PDU_CODE_REALPLAY = 0x10002,
    PDU_CODE_REALPLAY_REPLY = 0x10003,
    PDU_CODE_REALPLAY_DATA = 0x10004,
    PDU_CODE_PLAYBACK = 0x20002,
    PDU_CODE_PLAYBACK_REPLY = 0x20003,
    PDU_CODE_PLAYBACK_DATA = 0x20004,
    PDU_CODE_SEEK = 0x20005,
    PDU_CODE_SEEK_REPLY = 0x20006,
    PDU_CODE_PAUSE = 0x20007,
    PDU_CODE_PAUSE_REPLY = 0x20008,
    PDU_CODE_ALARM = 0x30002,
    PDU_CODE_SEARCH = 0x50002,
    PDU_CODE_ADD_CONN = 0x70002,
    PDU_CODE_ADD_CONN_REPLY = 0x70003,
    PDU_CODE_DEL_CONN = 0x70004,
    PDU_CODE_DEL_CONN_REPLY = 0x70005,
    PDU_CODE_QUERY_CONFIG = 0x70006,
    PDU_CODE_CHANNEL_INFO = 0x70008,
    PDU_CODE_SYSINFO = 0xB0002,
    PDU_CODE_MEDIA_CAP = 0xD0002,
    PDU_CODE_USER_ACCOUNT = 0xC0002,
};

struct PduHeader {
    static constexpr int kSize = 32;
    static constexpr int kBodyLengthOffset = 4;
    // The two parameter bytes most messages carry in the header: byte 8 (channel, type,
    // operation, status or result) and byte 12 (sub byte, alarm type, second option).
    static constexpr int kParamOffset = 8;
    static constexpr int kSubParamOffset = 12;
    // No message has a longer body; a header announcing one means the stream is lost.
    static constexpr uint32_t kMaxBodyLength = 51199;

    uint8_t bytes[kSize] = {};

    uint8_t Command() const { return bytes[0]; }
    uint32_t BodyLength() const { return getU32(bytes + kBodyLengthOffset); }

    // The body length of the message that starts at `header` (at least kSize readable bytes).
    static uint32_t BodyLengthOf(const uint8_t* header) { return getU32(header + kBodyLengthOffset); }

    // The one stream framer: the length of the whole message (header and body) at the
    // start of `data`, of which `available` bytes are there; 0 while it is incomplete, -1
    // when its header announces a body over maxBody (kMaxBodyLength, or what a reader's
    // buffer holds).
    static int NextMessageLength(const uint8_t* data, size_t available, uint32_t maxBody = kMaxBodyLength)
    {
        if (available < size_t(kSize))
            return 0;
        const uint32_t body = BodyLengthOf(data);
        if (body > maxBody)
            return -1;
        const size_t whole = size_t(kSize) + body;
        return available < whole ? 0 : int(whole);
    }
};
