/*
 * Fixes how typed text becomes a number, in three degrees of strictness. The plain conversion
 * accepts whatever it is given and falls back to 0, the field check wants one whole integer in
 * range and explains a refusal, and the port reader is lenient about text but strict about range.
 */
#include "app/console/TypedNumber.h"

#include <gtest/gtest.h>

#include <optional>

// Leading blanks and one sign are accepted, and reading stops at the first other character, so
// "12ab" gives 12. A sign must touch its digits: "- 3" gives 0. Values too large for 32 bits stop
// at the nearest limit.
TEST(TypedNumber, ReadsLikeAPlainDecimalConversion)
{
    const struct {
        std::u16string_view text;
        int32_t value;
    } cases[] = {
        {u"", 0},           {u"abc", 0},          {u"8", 8},
        {u"  42", 42},      {u"\t-17", -17},      {u"+5", 5},
        {u"12ab", 12},      {u"3 4", 3},          {u"- 3", 0},
        {u"2147483647", INT32_MAX},               {u"2147483648", INT32_MAX},
        {u"99999999999999999999", INT32_MAX},    {u"-2147483648", INT32_MIN},
        {u"-99999999999999", INT32_MIN},          {u"０", 0},  // full-width digit
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseTypedInt(c.text), c.value) << std::string(c.text.begin(), c.text.end());
}

// The message depends on the kind of failure: 100000000 is an integer outside the range, while
// 2147483648 does not fit 32 bits and counts as no integer.
TEST(TypedNumber, ValidatedFieldsNeedOneWholeIntegerInRange)
{
    const std::u16string notInteger = u"Please enter an integer.";
    const std::u16string range = u"Please enter an integer between 1 and 99999999.";
    const struct {
        std::u16string_view text;
        std::optional<int32_t> value;
        std::u16string message;
    } cases[] = {
        {u"30", 30, u""},
        {u" 1 ", 1, u""},
        {u"99999999", 99999999, u""},
        {u"0", std::nullopt, range},
        {u"-5", std::nullopt, range},
        {u"100000000", std::nullopt, range},
        {u"", std::nullopt, notInteger},
        {u"12a", std::nullopt, notInteger},
        {u"1 2", std::nullopt, notInteger},
        {u"abc", std::nullopt, notInteger},
        {u"2147483648", std::nullopt, notInteger},
        {u"-2147483649", std::nullopt, notInteger},
    };
    for (const auto& c : cases) {
        const IntFieldCheck check = CheckIntField(c.text, 1, 99999999);
        EXPECT_EQ(check.value, c.value) << std::string(c.text.begin(), c.text.end());
        EXPECT_EQ(check.message, c.message) << std::string(c.text.begin(), c.text.end());
    }
    // The lowest 32-bit value is still valid when the range allows it; one less is refused above.
    EXPECT_EQ(CheckIntField(u"-2147483648", INT32_MIN, 0).value, INT32_MIN);
}

// Text without a number reads as port 0 and is accepted. Cutting to 16 bits would turn 65537 into
// port 1 and 70000 into 4464, so such values must be refused before narrowing.
TEST(TypedNumber, PortTextsOutsideTheTcpRangeAreRefused)
{
    const struct {
        std::u16string_view text;
        std::optional<uint16_t> port;
    } cases[] = {
        {u"37777", 37777}, {u"0", 0},         {u"65535", 65535}, {u"abc", 0},
        {u"", 0},          {u"-1", std::nullopt}, {u"65536", std::nullopt},
        {u"65537", std::nullopt}, {u"70000", std::nullopt}, {u"99999999999", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParsePortText(c.text), c.port) << std::string(c.text.begin(), c.text.end());
}
