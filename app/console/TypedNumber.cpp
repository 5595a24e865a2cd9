/*
 * Reads typed decimals with one scanner and gives its result two readings: a lenient one that
 * accepts trailing text and saturates, and a strict one that returns a message instead. The port
 * check builds on the lenient one.
 */
#include "app/console/TypedNumber.h"

#include "app/console/ConsoleTexts.h"

#include <algorithm>
#include <limits>

namespace {

bool IsBlank(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}

bool IsDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

struct Scan {
    int64_t value = 0;  // saturated at the 32-bit ends
    bool digits = false;
    bool overflow = false;
    size_t end = 0;     // index after the last digit
};

// Reports digits, overflow and end position separately, so each caller decides what counts as an
// error. A lone "-" has no digits and value 0.
Scan ScanInt(std::u16string_view text)
{
    Scan s;
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        negative = text[i++] == u'-';
    // 2147483648, the magnitude of the lowest int32; the highest is one less.
    constexpr int64_t kLimit = int64_t(std::numeric_limits<int32_t>::max()) + 1;
    int64_t magnitude = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
        s.digits = true;
        // Clamped at one above the limit on every digit, so a long input cannot overflow int64 yet
        // still shows as too large.
        magnitude = std::min<int64_t>(magnitude * 10 + (text[i] - u'0'), kLimit + 1);
    }
    s.end = i;
    // "-2147483648" passes exactly, while "2147483648" is flagged as overflow and saturates to
    // 2147483647.
    const int64_t top = negative ? kLimit : kLimit - 1;
    s.overflow = magnitude > top;
    s.value = negative ? -std::min(magnitude, top) : std::min(magnitude, top);
    return s;
}

}  // namespace

int32_t ParseTypedInt(std::u16string_view text)
{
    const Scan s = ScanInt(text);
    return s.digits ? static_cast<int32_t>(s.value) : 0;
}

IntFieldCheck CheckIntField(std::u16string_view text, int32_t min, int32_t max)
{
    const Scan s = ScanInt(text);
    size_t rest = s.end;
    while (rest < text.size() && IsBlank(text[rest]))
        ++rest;
    // Overflow is tested before the range, because the saturated value could lie within [min,
    // max].
    if (!s.digits || s.overflow || rest != text.size())
        return {std::nullopt, std::u16string(kTextEnterInteger)};
    if (s.value < min || s.value > max)
        return {std::nullopt, IntegerRangeText(min, max)};
    return {static_cast<int32_t>(s.value), {}};
}

std::optional<uint16_t> ParsePortText(std::u16string_view text)
{
    // So "80abc" gives 80 and an empty field gives port 0, while "70000" is refused.
    const int32_t port = ParseTypedInt(text);
    if (port < 0 || port > 65535)
        return std::nullopt;
    return static_cast<uint16_t>(port);
}
