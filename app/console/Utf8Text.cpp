/*
 * Converts between UTF-8 and UTF-16 by way of whole code points, putting U+FFFD in place of
 * malformed input instead of failing. The record reader finds the bounds of a name first and then
 * uses the same decoder.
 */
#include "app/console/Utf8Text.h"

#include <cstring>

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Above 0xFFFF the code point is split into a surrogate pair: 0x1F600 less 0x10000 is 0xF600,
// which gives 0xD83D and 0xDE00. The caller has already ruled out surrogates and values above
// 0x10FFFF.
void AppendCodePoint(std::u16string& out, uint32_t cp)
{
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

}  // namespace

std::u16string Utf8ToU16(std::string_view utf8)
{
    std::u16string out;
    // Enough for any input, since no UTF-8 sequence yields more UTF-16 units than it has bytes.
    out.reserve(utf8.size());
    const auto* p = reinterpret_cast<const uint8_t*>(utf8.data());
    const size_t n = utf8.size();
    size_t i = 0;
    while (i < n) {
        const uint8_t b = p[i];
        size_t length = 0;
        uint32_t cp = 0;
        // The smallest code point that needs this length; anything below it is an overlong form
        // and is rejected, such as C0 80 for zero.
        uint32_t least = 0;
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            length = 2, cp = b & 0x1F, least = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            length = 3, cp = b & 0x0F, least = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            length = 4, cp = b & 0x07, least = 0x10000;
        }
        // Length is still 0 for a stray continuation byte or an invalid lead byte; a sequence cut
        // off by the end of the text fails here too, before its missing bytes are read.
        bool ok = length != 0 && i + length <= n;
        for (size_t k = 1; ok && k < length; ++k) {
            ok = (p[i + k] & 0xC0) == 0x80;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        if (ok && cp >= least && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) {
            AppendCodePoint(out, cp);
            i += length;
        } else {
            out.push_back(kReplacement);
            // Advances by one byte only, so a valid character right after a broken lead byte is
            // still decoded.
            ++i;
        }
    }
    return out;
}

std::string U16ToUtf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t cp = text[i];
        // A high surrogate counts only with a low one right after it; the bounds test must come
        // before the look at the next unit.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            // An unpaired surrogate has no valid UTF-8 form.
            cp = kReplacement;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            // For example, 0x20AC becomes E2 82 AC.
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

std::u16string NameInRecord(const uint8_t* record, size_t recordSize, size_t offset)
{
    // Also keeps the subtraction below from wrapping round, as both sizes are unsigned.
    if (record == nullptr || offset >= recordSize)
        return {};
    const auto* start = reinterpret_cast<const char*>(record + offset);
    const size_t room = recordSize - offset;
    const void* nul = std::memchr(start, 0, room);
    // Without a NUL the name fills the rest of the record.
    const size_t length = nul ? static_cast<const char*>(nul) - start : room;
    return Utf8ToU16(std::string_view(start, length));
}
