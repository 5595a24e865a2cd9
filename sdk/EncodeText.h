#pragma once
// A channel's "Encode" configuration text: written by the network SDK, read by the
// configuration SDK. Key-value lines ended by CR LF and closed by an empty line:
//
//   Name:Encode
//   Channel:5
//   ChannelName:Channel5
//
// and the channel-name field that both SDKs' answer records share.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace EncodeText {

constexpr const char* kName = "Encode";
// Longest text a reader looks at: the text buffer the callers pass.
constexpr size_t kMaxText = 32768;
// In every answer record: the channel number (int32, little-endian) at byte 0 and its
// name, NUL-terminated, in the 64 bytes from byte 4.
constexpr size_t kChannelOffset = 0;
constexpr size_t kNameOffset = 4;
constexpr size_t kNameSize = 64;

// Copies a device's channel name into a field of `fieldSize` bytes (NUL included). The
// name ends at the first control character; a name too long is cut before the character
// that would not fit whole, so the field always holds valid UTF-8 if the name was.
inline void CopyName(char* field, size_t fieldSize, std::string_view name)
{
    if (!field || fieldSize == 0)
        return;
    size_t n = 0;
    while (n < name.size() && static_cast<unsigned char>(name[n]) >= 0x20 && name[n] != 0x7F)
        ++n;
    if (n > fieldSize - 1) {
        n = fieldSize - 1;
        // Back off over continuation bytes to the start of the cut character.
        while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80)
            --n;
    }
    std::memcpy(field, name.data(), n);
    field[n] = '\0';
}

// The text for one channel into `out` (with its NUL); the length without NUL, or -1 when
// it does not fit.
inline int Format(char* out, size_t size, int channel, std::string_view name)
{
    char field[kNameSize];
    CopyName(field, sizeof field, name);
    if (!out || size == 0)
        return -1;
    int n = std::snprintf(out, size, "Name:%s\r\nChannel:%d\r\nChannelName:%s\r\n\r\n", kName, channel, field);
    if (n < 0 || static_cast<size_t>(n) >= size) {
        out[0] = '\0';
        return -1;
    }
    return n;
}

// The value of the line "key:value" in `text`, without its line end; false when absent.
inline bool Value(std::string_view text, std::string_view key, std::string_view* value)
{
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find_first_of("\r\n", at);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(at, end - at);
        if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == ':') {
            *value = line.substr(key.size() + 1);
            return true;
        }
        at = end + 1;
    }
    return false;
}

} // namespace EncodeText
