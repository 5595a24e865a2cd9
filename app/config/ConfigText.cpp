/*
 * Converts configuration text between narrow bytes and UTF-16, and between numbers and text.
 * Reading tries strict UTF-8 first and, at the first invalid sequence, decodes the whole input
 * again as GB18030 into the same buffer. Writing produces UTF-8 only, through a small stack
 * buffer. Both directions share one block routine that moves ASCII sixteen characters at a time
 * and leaves the rest to scalar code. The functions keep no state between calls.
 */
#include "app/config/ConfigText.h"

#include <iconv.h>

#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

bool EqualsAsciiNoCase(XmlStringView a, XmlStringView b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i]))
            return false;
    }
    return true;
}

XmlString AsciiLowered(XmlStringView text)
{
    XmlString out(text);
    for (char16_t& c : out)
        c = AsciiLower(c);
    return out;
}

namespace {

// Sixteen bytes or units at a time: the check and the copy vectorise, where a loop that
// stops at the first non-ASCII character does not.
constexpr size_t kBlock = 16;

// OR-ing keeps every bit set in the block, so a result below 0x80 proves that each element is
// ASCII. Nothing is written on false, which lets the caller handle the same characters one by one.
template <typename From, typename To>
bool CopyAsciiBlock(const From* from, To* to)
{
    unsigned any = 0;
    for (size_t k = 0; k < kBlock; ++k)
        any |= unsigned(from[k]);
    if (any >= 0x80)
        return false;
    for (size_t k = 0; k < kBlock; ++k)
        to[k] = To(from[k]);
    return true;
}

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF) as UTF-16 into
// out; the number of units, or nullopt at the first invalid sequence.
std::optional<size_t> DecodeUtf8(const unsigned char* p, size_t size, char16_t* out)
{
    char16_t* dst = out;
    const unsigned char* end = p + size;
    while (p < end) {
        // ASCII runs dominate the configuration files.
        while (size_t(end - p) >= kBlock && CopyAsciiBlock(p, dst)) {
            p += kBlock;
            dst += kBlock;
        }
        while (p < end && *p < 0x80)
            *dst++ = char16_t(*p++);
        if (p == end)
            break;
        const unsigned char c = *p;
        uint32_t cp;
        int extra;
        // C0 and C1 could only begin overlong forms, 80 to BF are continuation bytes, and F5
        // upwards would exceed U+10FFFF, so these fall through to the rejection.
        if (c >= 0xC2 && c <= 0xDF) {
            cp = c & 0x1F;
            extra = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            cp = c & 0x0F;
            extra = 2;
        } else if (c >= 0xF0 && c <= 0xF4) {
            cp = c & 0x07;
            extra = 3;
        } else {
            return std::nullopt;
        }
        if (end - p <= extra)
            return std::nullopt;
        for (int i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return std::nullopt;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        // E0 80 AF decodes to 0x2F, below 0x800, and is refused as overlong.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return std::nullopt;
        p += extra + 1;
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600, whose top bits give D83D and low ten bits DE00.
            cp -= 0x10000;
            *dst++ = char16_t(0xD800 + (cp >> 10));
            *dst++ = char16_t(0xDC00 + (cp & 0x3FF));
        } else {
            *dst++ = char16_t(cp);
        }
    }
    return size_t(dst - out);
}

std::optional<size_t> DecodeGb18030(const char* bytes, size_t size, char16_t* out)
{
    // Naming the byte order keeps iconv from putting a byte order mark in front of the text.
    iconv_t cd = iconv_open("UTF-16LE", "GB18030"); // x86-64 is little-endian
    if (cd == iconv_t(-1))
        return std::nullopt;
    char* in = const_cast<char*>(bytes);
    size_t inLeft = size;
    char* outPtr = reinterpret_cast<char*>(out);
    const size_t room = size * sizeof(char16_t);
    size_t outLeft = room;
    const size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    if (rc == size_t(-1) || inLeft != 0)
        return std::nullopt;
    return (room - outLeft) / sizeof(char16_t);
}

} // namespace

std::optional<size_t> DecodeNarrowTextInto(const char* bytes, size_t size, char16_t* out)
{
    // The order matters: many UTF-8 sequences are also valid GB18030 and would decode to wrong
    // characters, while the strict check seldom accepts GB18030 text. A failed first attempt may
    // have written part of out; the second starts again from its beginning.
    if (auto units = DecodeUtf8(reinterpret_cast<const unsigned char*>(bytes), size, out))
        return units;
    return DecodeGb18030(bytes, size, out);
}

std::optional<XmlString> DecodeNarrowText(const char* bytes, size_t size)
{
    XmlString out(size, u'\0');
    const auto units = DecodeNarrowTextInto(bytes, size, out.data());
    if (!units)
        return std::nullopt;
    out.resize(*units);
    return out;
}

// Adds to out without clearing it. Each call stands alone, so a surrogate pair split between two
// calls gives two question marks.
void AppendNarrowText(std::string& out, XmlStringView text)
{
    // Converted through a small buffer: appending byte by byte was a quarter of a save.
    char buffer[4096];
    size_t used = 0;
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        // Past this check used is at most 4080. Blocks start only at 4076 or below and so end at
        // 4092 at most, leaving four bytes.
        if (used > sizeof buffer - kBlock) {
            out.append(buffer, used);
            used = 0;
        }
        // Room is left for the one character after the blocks, which takes up to four.
        while (n - i >= kBlock && used + kBlock + 4 <= sizeof buffer && CopyAsciiBlock(text.data() + i, buffer + used)) {
            i += kBlock;
            used += kBlock;
        }
        if (i == n)
            break;
        const char16_t c = text[i];
        if (c < 0x80) {
            buffer[used++] = char(c);
            ++i;
        } else if (c < 0x800) {
            buffer[used++] = char(0xC0 | (c >> 6));
            buffer[used++] = char(0x80 | (c & 0x3F));
            ++i;
        } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x1F600 and the bytes F0 9F 98 80.
            const uint32_t cp = 0x10000 + ((uint32_t(c) - 0xD800) << 10) + (uint32_t(text[i + 1]) - 0xDC00);
            buffer[used++] = char(0xF0 | (cp >> 18));
            buffer[used++] = char(0x80 | ((cp >> 12) & 0x3F));
            buffer[used++] = char(0x80 | ((cp >> 6) & 0x3F));
            buffer[used++] = char(0x80 | (cp & 0x3F));
            i += 2;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            buffer[used++] = '?';
            ++i;
        } else {
            buffer[used++] = char(0xE0 | (c >> 12));
            buffer[used++] = char(0x80 | ((c >> 6) & 0x3F));
            buffer[used++] = char(0x80 | (c & 0x3F));
            ++i;
        }
    }
    out.append(buffer, used);
}

std::string EncodeNarrowText(XmlStringView text)
{
    std::string out;
    out.reserve(text.size());
    AppendNarrowText(out, text);
    return out;
}

XmlString AnsiToString(const char* text)
{
    if (!text)
        return {};
    const size_t size = std::strlen(text);
    if (auto decoded = DecodeNarrowText(text, size))
        return *decoded;
    // Neither encoding: keep the ASCII and mark the rest.
    XmlString out;
    for (size_t i = 0; i < size; ++i)
        out.push_back(uint8_t(text[i]) < 0x80 ? char16_t(text[i]) : u'\uFFFD');
    return out;
}

int32_t ParseXmlNumber(XmlStringView text)
{
    size_t i = 0;
    // The runtime's isspace set in the C locale.
    while (i < text.size() && (IsXmlSpace(text[i]) || text[i] == u'\v' || text[i] == u'\f'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    int64_t value = 0;
    constexpr int64_t kLimit = int64_t(std::numeric_limits<int32_t>::max()) + 1;
    for (; i < text.size() && IsAsciiDigit(text[i]); ++i) {
        value = value * 10 + (text[i] - u'0');
        // Clamping at every digit keeps the 64-bit value from overflowing however long the text
        // is. The limit is 2^31, one above the largest positive result, so that -2147483648 comes
        // out exactly.
        if (value > kLimit)
            value = kLimit;
    }
    if (negative)
        return int32_t(-value);
    return value >= kLimit ? std::numeric_limits<int32_t>::max() : int32_t(value);
}

void AppendXmlNumber(XmlString& out, int64_t value)
{
    char digits[24];
    // to_chars adds no terminator, so the end pointer bounds the copy; 24 characters hold the
    // longest 64-bit number, 20 with its sign.
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}
