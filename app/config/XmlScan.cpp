/*
 * Searches and decodes the reader's text in single forward passes. The decoder copies plain runs
 * whole, folds white space and replaces references, appending to the caller's string so that one
 * buffer can be reused. The position it leaves behind tells the caller whether the entire range
 * was consumed.
 */
#include "app/config/XmlScan.h"

namespace {

struct NamedEntity {
    const char16_t* text; // after the ampersand, semicolon included
    size_t length;
    char16_t value;
};

// The names must be lower case, because the comparison lowers just the text. With the semicolon as
// part of the name, "&amp" alone is no match and its ampersand stays.
constexpr NamedEntity kEntities[] = {
    {u"amp;", 4, u'&'}, {u"lt;", 3, u'<'}, {u"gt;", 3, u'>'},
    {u"quot;", 5, u'"'}, {u"apos;", 5, u'\''}, {u"nbsp;", 5, u' '},
};

bool StartsWithNoCase(const char16_t* p, const char16_t* end, const NamedEntity& entity)
{
    if (size_t(end - p) < entity.length)
        return false;
    for (size_t i = 0; i < entity.length; ++i) {
        if (AsciiLower(p[i]) != entity.text[i])
            return false;
    }
    return true;
}

} // namespace

const char16_t* FindXmlLiteral(const char16_t* p, const char16_t* literal)
{
    const char16_t first = literal[0];
    // After a mismatch the search moves on by one character, so "-->" is found at the second dash
    // of "--->". A NUL differs from every literal character, which keeps the comparison inside the
    // text.
    for (; (p = FindXmlChar(p, first)); ++p) {
        size_t i = 1;
        while (literal[i] && p[i] == literal[i])
            ++i;
        if (!literal[i])
            return p;
    }
    return nullptr;
}

void DecodeXmlTextInto(XmlString& out, const char16_t** position, const char16_t* end)
{
    // Leading white space is judged by what this call has added, not by what out already held.
    const size_t start = out.size();
    const char16_t* p = *position;
    if (p >= end || *p == 0)
        return;
    while (p < end) {
        const char16_t c = *p;
        if (IsXmlSpace(c)) {
            // A run becomes one space, and none at the start: "  a  b " gives "a b ", with the
            // trailing space kept.
            if (out.size() != start)
                out.push_back(u' ');
            while (p < end && IsXmlSpace(*p))
                ++p;
            continue;
        }
        if (c != u'&') {
            const char16_t* run = p + 1;
            while (run < end && *run != u'&' && !IsXmlSpace(*run))
                ++run;
            out.append(p, run);
            p = run;
            continue;
        }
        ++p;
        // An ampersand that ends the range is consumed without output.
        if (p == end)
            break;
        bool named = false;
        for (const NamedEntity& entity : kEntities) {
            if (StartsWithNoCase(p, end, entity)) {
                out.push_back(entity.value);
                p += entity.length;
                named = true;
                break;
            }
        }
        if (named)
            continue;
        if (*p != u'#') {
            out.push_back(u'&');
            continue;
        }
        ++p;
        if (p == end)
            break;
        if (!IsAsciiDigit(*p))
            break; // stops on that character: the caller sees decoding end early
        uint32_t code = 0;
        // The mask keeps 16 bits at each digit, so long numbers cannot overflow: 65601 becomes 65,
        // the letter A.
        for (; p < end && IsAsciiDigit(*p); ++p)
            code = (code * 10 + uint32_t(*p - u'0')) & 0xFFFF;
        // Appended directly, so a space written as a reference is not folded.
        out.push_back(char16_t(code));
        // Whatever stands between the digits and the semicolon is skipped: "&#65xy;B" gives "AB".
        const char16_t* semicolon = p;
        while (semicolon < end && *semicolon != u';')
            ++semicolon;
        if (semicolon == end)
            break;
        p = semicolon + 1;
    }
    *position = p;
}
