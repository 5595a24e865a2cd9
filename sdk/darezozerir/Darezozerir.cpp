/*
 * Turns an "Encode" text into a fixed-size record. All checks come before the first write, so a
 * refused call leaves both the record and `written` as they were.
 */
#include "sdk/darezozerir/Darezozerir.h"

#include <charconv>
#include <cstring>
#include <string_view>

#include "sdk/EncodeText.h"
#include "tools/ByteOrder.h"

int DrzParseText(const char* name, const char* text, void* record, uint32_t size, int* written)
{
    if (!name || std::strcmp(name, EncodeText::kName) != 0 || !text || !record || size < DRZ_ENCODE_RECORD_SIZE)
        return 0;
    // Bounds the scan when no NUL comes within kMaxText bytes.
    const std::string_view body(text, strnlen(text, EncodeText::kMaxText));
    std::string_view kind, channelText, channelName;
    if (!EncodeText::Value(body, "Name", &kind) || kind != EncodeText::kName ||
        !EncodeText::Value(body, "ChannelName", &channelName))
        return 0;
    int32_t channel = 0;
    // The line is optional and leaves 0 when absent. If present, its whole value must be a decimal
    // int32: "5" gives 5, "5x" is refused.
    if (EncodeText::Value(body, "Channel", &channelText)) {
        auto [end, error] = std::from_chars(channelText.data(), channelText.data() + channelText.size(), channel);
        if (error != std::errc() || end != channelText.data() + channelText.size())
            return 0;
    }
    auto* out = static_cast<uint8_t*>(record);
    std::memset(out, 0, DRZ_ENCODE_RECORD_SIZE);
    putU32(out + EncodeText::kChannelOffset, uint32_t(channel));
    EncodeText::CopyName(reinterpret_cast<char*>(out + EncodeText::kNameOffset), EncodeText::kNameSize, channelName);
    if (written)
        *written = DRZ_ENCODE_RECORD_SIZE;
    return 1;
}
