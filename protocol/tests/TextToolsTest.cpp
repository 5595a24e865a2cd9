/*
 * Checks the text helpers behind the protocol messages: key lookup, splitting on a delimiter,
 * trimming, number parsing and fault code words. The tests concentrate on the edges: missing
 * parts, null arguments, full buffers, and what an output holds after a failure. Most are
 * independent calls, but the CStrParse tests depend on order, since a parser keeps its delimiter,
 * tokens and cursor between calls.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "protocol/CStrParse.h"
#include "protocol/PduText.h"
#include "protocol/TextTools.h"

// The returned pointer marks the start of the value inside the text, directly after the key, while
// the value itself is copied to out with a closing NUL.
TEST(GetKeyValue, ReadsTheValueUpToTheTerminator)
{
    char out[64];
    const char* text = "TransactionID:12\r\nMethod:GetParameterNames\r\n";
    const char* at = GetKeyValue(text, "TransactionID:", "\r\n", out, sizeof out);
    ASSERT_NE(at, nullptr);
    EXPECT_STREQ(out, "12");
    EXPECT_EQ(at, text + std::strlen("TransactionID:"));
    EXPECT_NE(GetKeyValue(text, "Method:", "\r\n", out, sizeof out), nullptr);
    EXPECT_STREQ(out, "GetParameterNames");
}

// A key without its terminator counts as not found: "last:7" ends before any "\r\n". The check on
// out[0] shows that neither failed search wrote to the buffer, in contrast to a value that is too
// long.
TEST(GetKeyValue, MissingKeyOrTerminatorLeavesOutUntouched)
{
    char out[8];
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(GetKeyValue("a:1\r\n", "b:", "\r\n", out, sizeof out), nullptr);
    EXPECT_EQ(GetKeyValue("a:1\r\nlast:7", "last:", "\r\n", out, sizeof out), nullptr);
    EXPECT_EQ(out[0], 'x');
    EXPECT_EQ(GetKeyValue(nullptr, "a:", "\r\n", out, sizeof out), nullptr);
    EXPECT_EQ(GetKeyValue("a:1\r\n", nullptr, "\r\n", out, sizeof out), nullptr);
    EXPECT_EQ(GetKeyValue("a:1\r\n", "a:", nullptr, out, sizeof out), nullptr);
    EXPECT_EQ(GetKeyValue("a:1\r\n", "a:", "\r\n", nullptr, 8), nullptr);
}

// One byte is needed for the NUL, so a 64-byte buffer takes 63 characters and refuses 64. The long
// value is rejected outright, not shortened.
TEST(GetKeyValue, ValueMustBeShorterThanTheBuffer)
{
    char out[64];
    const std::string v63(63, 'v');
    const std::string v64(64, 'v');
    EXPECT_NE(GetKeyValue(("k:" + v63 + "\r\n").c_str(), "k:", "\r\n", out, sizeof out), nullptr);
    EXPECT_EQ(std::string(out), v63);
    EXPECT_EQ(GetKeyValue(("k:" + v64 + "\r\n").c_str(), "k:", "\r\n", out, sizeof out), nullptr);
    EXPECT_EQ(out[0], '\0') << "a value that does not fit leaves out zeroed";
}

TEST(GetKeyValue, BoundedFormNeverReadsBeyondItsText)
{
    char out[64];
    // The key sits just past the end of the view: it must not be found.
    const char text[] = "a:1\r\nb:2\r\n";
    EXPECT_EQ(GetKeyValueN(std::string_view(text, 5), "b:", "\r\n", out, sizeof out), nullptr);
    // Four characters end between '\r' and '\n', and half a terminator does not close the value.
    // The fifth character in the next call completes it.
    EXPECT_EQ(GetKeyValueN(std::string_view(text, 4), "a:", "\r\n", out, sizeof out), nullptr);
    EXPECT_NE(GetKeyValueN(std::string_view(text, 5), "a:", "\r\n", out, sizeof out), nullptr);
}

// Tokens are trimmed at both ends. A trailing delimiter yields a last empty token and a leading
// one a first empty token, so positions stay fixed; a single '&' is ordinary text.
TEST(CStrParse, SplitsOnTheDelimiter)
{
    struct Row {
        const char* source;
        std::vector<std::string> tokens;
    } rows[] = {
        {"a&&b", {"a", "b"}},
        {"a&&b&&", {"a", "b", ""}},
        {"&&b", {"", "b"}},
        {" a && b ", {"a", "b"}},
        {"ab", {"ab"}},
        {"a&b", {"a&b"}},
        {"\tuser \r\n&&pass", {"user", "pass"}},
    };
    for (const Row& row : rows) {
        CStrParse parse;
        parse.SetDelimiter("&&");
        ASSERT_TRUE(parse.Parse(row.source)) << row.source;
        ASSERT_EQ(parse.TokenCount(), row.tokens.size()) << row.source;
        for (size_t i = 0; i < row.tokens.size(); ++i)
            EXPECT_EQ(parse.GetToken(int(i)), row.tokens[i]) << row.source << " token " << i;
    }
}

// The first call fails on the empty source with the default delimiter still set; the second fails
// on the empty delimiter although the source has text.
TEST(CStrParse, EmptySourceOrDelimiterFails)
{
    CStrParse parse;
    EXPECT_FALSE(parse.Parse(""));
    parse.SetDelimiter("");
    EXPECT_FALSE(parse.Parse("a:b"));
}

TEST(CStrParse, TokenCursor)
{
    CStrParse parse;
    parse.SetDelimiter("&&");
    ASSERT_TRUE(parse.Parse("first&&second"));
    EXPECT_EQ(parse.GetToken(5), "");
    // Reading by index also places the cursor, so -1 then returns the token after it, "second".
    // The next -1 has run past the end and gives an empty string.
    EXPECT_EQ(parse.GetToken(0), "first");
    EXPECT_EQ(parse.GetToken(-1), "second");
    EXPECT_EQ(parse.GetToken(-1), "");
    parse.Clear();
    EXPECT_EQ(parse.TokenCount(), 0u);
}

TEST(CStrParse, DefaultDelimiterIsColon)
{
    CStrParse parse;
    ASSERT_TRUE(parse.Parse("1:Pelko:958"));
    EXPECT_EQ(parse.TokenCount(), 3u);
    EXPECT_EQ(parse.GetToken(1), "Pelko");
}

// The result is the number of characters removed: five of the six here, leaving "x". Null and
// empty input give 0.
TEST(TrimSpaces, RemovesWhitespaceAtBothEnds)
{
    char text[] = "\t x \r\n";
    EXPECT_EQ(TrimSpaces(text, 0), 5);
    EXPECT_STREQ(text, "x");
    char empty[] = "";
    EXPECT_EQ(TrimSpaces(empty, 0), 0);
    EXPECT_EQ(TrimSpaces(nullptr, 0), 0);
    char cut[] = "ab  cd";
    // A limit of 4 confines the work to "ab  ", and the text beyond it is cut off, so "cd" is gone
    // as well. A limit of 0 takes the whole string.
    TrimSpaces(cut, 4);
    EXPECT_STREQ(cut, "ab");
}

TEST(SplitFirstToken, SplitsAtTheFirstDelimiterIntoTheSameBuffer)
{
    char source[] = "user&&pass&&x";
    char head[32];
    // The rest is written back over the source, so the function must cope with overlapping
    // buffers. Repeated calls peel off one token at a time.
    EXPECT_EQ(SplitFirstToken(source, head, source, "&&", 0), 0);
    EXPECT_STREQ(head, "user");
    EXPECT_STREQ(source, "pass&&x");
    char whole[] = "alone";
    EXPECT_EQ(SplitFirstToken(whole, head, whole, "&&", 0), 0);
    EXPECT_STREQ(head, "alone");
    EXPECT_STREQ(whole, "");
    // The previous call left the buffer empty, and an empty source is an error just like a null
    // one. This is how a loop over tokens ends.
    EXPECT_EQ(SplitFirstToken(whole, head, whole, "&&", 0), -1000);
    EXPECT_EQ(SplitFirstToken(nullptr, head, head, "&&", 0), -1000);
    // With a limit of 3 only "abc" is looked at, and without a delimiter there it all becomes the
    // head.
    char limited[] = "abcdef";
    EXPECT_EQ(SplitFirstToken(limited, head, limited, "&&", 3), 0);
    EXPECT_STREQ(head, "abc");
}

// The number is read in 64 bits and its low 32 bits are kept: 4294967297 is 2^32 + 1 and gives 1.
// Text without digits gives 0, so a caller cannot tell it from a real zero.
TEST(ParseDecimal, ReadsLikeAtoiWithoutOverflow)
{
    struct Row {
        const char* text;
        int32_t value;
    } rows[] = {
        {"12", 12},
        {"  -7x", -7},
        {"+3", 3},
        {"", 0},
        {"abc", 0},
        {"-", 0},
        {"2147483647", 2147483647},
        {"2147483648", int32_t(0x80000000u)},
        {"4294967297", 1},
        {"99999999999999999999999", -1}, // saturates at INT64_MAX, low 32 bits all ones
        {"-99999999999999999999999", 0}, // INT64_MIN, low 32 bits zero
    };
    for (const Row& row : rows)
        EXPECT_EQ(ParseDecimal(row.text), row.value) << row.text;
}

// The result counts the numbers stored, and later slots keep what they held: "x" stops the second
// list after two, so w[2] is still 9. Callers must check the count or set defaults first.
TEST(ParseAmpersandList, StopsAtTheFirstMissingPart)
{
    int32_t v[6] = {9, 9, 9, 9, 9, 9};
    EXPECT_EQ(ParseAmpersandList("2012&3&4&5&6&7", v, 6), 6);
    EXPECT_EQ(v[0], 2012);
    EXPECT_EQ(v[5], 7);
    int32_t w[6] = {9, 9, 9, 9, 9, 9};
    EXPECT_EQ(ParseAmpersandList("2012&3&x&5", w, 6), 2);
    EXPECT_EQ(w[1], 3);
    EXPECT_EQ(w[2], 9);
    EXPECT_EQ(ParseAmpersandList("2012 &3", w, 6), 1) << "no blank is allowed before the '&'";
    EXPECT_EQ(ParseAmpersandList("1& 2", w, 6), 2) << "a number may have leading blanks";
}

// Code 2 is the catch-all in both directions: other codes such as -1 are written as "Error", and
// an unknown word such as "Fine" reads as 2.
TEST(FaultCode, WordsBothWays)
{
    EXPECT_STREQ(FaultCodeText(0), "OK");
    EXPECT_STREQ(FaultCodeText(1), "OK_Restart");
    EXPECT_STREQ(FaultCodeText(2), "Error");
    EXPECT_STREQ(FaultCodeText(-1), "Error");
    EXPECT_EQ(FaultCodeFromWord("ok"), 0);
    EXPECT_EQ(FaultCodeFromWord("ok_restart"), 1);
    EXPECT_EQ(FaultCodeFromWord("Error"), 2);
    EXPECT_EQ(FaultCodeFromWord("Fine"), 2);
}
