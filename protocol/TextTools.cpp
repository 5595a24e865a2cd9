/*
 * Finds, splits, trims, compares and parses protocol text in buffers the caller owns, keeping no
 * state between calls. GetKeyValue only wraps its input in a view and leaves the work to
 * GetKeyValueN. ParseDecimal and ParseAmpersandList share ParseOne, which moves a position forward
 * through the text.
 */
#include "protocol/TextTools.h"

#include <cstring>
#include <limits>

const char* GetKeyValue(const char* text, const char* key, const char* terminator, char* out, int outSize)
{
    if (!text)
        return nullptr;
    return GetKeyValueN(std::string_view(text), key, terminator, out, outSize);
}

const char* GetKeyValueN(std::string_view text, const char* key, const char* terminator, char* out, int outSize)
{
    if (!key || !terminator || !out || !text.data())
        return nullptr;
    const size_t keyAt = text.find(key);
    if (keyAt == std::string_view::npos)
        return nullptr;
    const size_t valueAt = keyAt + std::strlen(key);
    const size_t endAt = text.find(terminator, valueAt);
    if (endAt == std::string_view::npos)
        return nullptr;
    if (outSize <= 0)
        return nullptr;
    // Clearing comes after both searches, so a missing key or terminator leaves out untouched,
    // while a value that is too long leaves it zeroed. With outSize 3, the value 12 fits with its
    // NUL and 123 does not.
    std::memset(out, 0, size_t(outSize));
    const size_t valueLength = endAt - valueAt;
    if (valueLength >= size_t(outSize))
        return nullptr;
    std::memcpy(out, text.data() + valueAt, valueLength);
    return text.data() + valueAt;
}

int SplitFirstToken(char* source, char* head, char* rest, const char* delimiter, unsigned maxLength)
{
    if (!source || !*source || !head || !rest)
        return -1000;
    size_t length = std::strlen(source);
    // A maxLength of 0 means no limit. Otherwise the text past the limit reaches neither result,
    // and a delimiter that crosses the limit is not found.
    if (maxLength != 0 && length > maxLength)
        length = maxLength;
    const std::string_view text(source, length);
    const size_t delimiterLength = delimiter ? std::strlen(delimiter) : 0;
    const size_t at = delimiterLength ? text.find(std::string_view(delimiter, delimiterLength))
                                      : std::string_view::npos;
    if (at == std::string_view::npos) {
        std::memmove(head, source, length);
        head[length] = '\0';
        rest[0] = '\0';
        return 0;
    }
    // head first: rest may share source's buffer, and head never overlaps it.
    std::memmove(head, source, at);
    head[at] = '\0';
    const size_t restAt = at + delimiterLength;
    // Splitting a&b&c at & gives head a and rest b&c. memmove is needed because the ranges can
    // overlap when rest is source's buffer.
    std::memmove(rest, source + restAt, length - restAt);
    rest[length - restAt] = '\0';
    return 0;
}

static bool IsTrimmed(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

int TrimSpaces(char* text, unsigned maxLength)
{
    if (!text || !*text)
        return 0;
    size_t length = std::strlen(text);
    // Characters cut off here are not counted in the result. Two spaces, ab, a space and CR LF
    // make 7 characters; begin stops at 2 and end at 4, so 5 is returned.
    if (maxLength != 0 && length > maxLength) {
        length = maxLength;
        text[length] = '\0';
    }
    size_t begin = 0;
    while (begin < length && IsTrimmed(text[begin]))
        ++begin;
    size_t end = length;
    while (end > begin && IsTrimmed(text[end - 1]))
        --end;
    std::memmove(text, text + begin, end - begin);
    text[end - begin] = '\0';
    return int(length - (end - begin));
}

static char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (FoldAscii(a[i]) != FoldAscii(b[i]))
            return false;
    }
    return true;
}

static bool IsCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Parses one signed decimal at `pos`; false when no digit follows the optional sign.
static bool ParseOne(std::string_view text, size_t& pos, int32_t& value)
{
    while (pos < text.size() && IsCSpace(text[pos]))
        ++pos;
    bool negative = false;
    size_t at = pos;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    if (at >= text.size() || text[at] < '0' || text[at] > '9')
        return false;
    constexpr uint64_t limitPositive = uint64_t(std::numeric_limits<int64_t>::max());
    // A negative number may reach 2^63, one more than a positive one.
    const uint64_t limit = negative ? limitPositive + 1 : limitPositive;
    uint64_t magnitude = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        const uint64_t digit = uint64_t(text[at] - '0');
        // Dividing the limit before multiplying keeps the product from wrapping, and once at the
        // limit further digits stay there. 4294967297 fits and its low 32 bits give 1; twenty
        // nines saturate and give -1.
        magnitude = (magnitude > (limit - digit) / 10) ? limit : magnitude * 10 + digit;
        ++at;
    }
    pos = at;
    const uint64_t bits = negative ? uint64_t(0) - magnitude : magnitude;
    value = int32_t(uint32_t(bits & 0xFFFFFFFFu));
    return true;
}

int32_t ParseDecimal(std::string_view text)
{
    size_t pos = 0;
    int32_t value = 0;
    return ParseOne(text, pos, value) ? value : 0;
}

int ParseAmpersandList(std::string_view text, int32_t* values, int count)
{
    size_t pos = 0;
    int stored = 0;
    while (stored < count) {
        int32_t value = 0;
        if (!ParseOne(text, pos, value))
            break;
        values[stored++] = value;
        if (stored == count)
            break;
        // White space is skipped before a number but not before the &, so "1 &2" stores one
        // number. "7&8&x" with count 6 returns 2 and leaves the entries from values[2] on as they
        // were.
        if (pos >= text.size() || text[pos] != '&')
            break;
        ++pos;
    }
    return stored;
}
