#pragma once
// Scanning helpers of the XML reader over NUL-terminated UTF-16 text.
#include <cstddef>

#include "app/config/ConfigText.h"

inline const char16_t* SkipXmlSpace(const char16_t* p)
{
    while (IsXmlSpace(*p))
        ++p;
    return p;
}

// Letters and digits are ASCII only, whatever the locale.
struct XmlNameChars {
    bool table[128] = {};
    constexpr XmlNameChars()
    {
        for (int c = 0; c < 128; ++c)
            table[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == ':' || c == '_';
    }
};
inline constexpr XmlNameChars kXmlNameChars;

inline bool IsXmlNameChar(char16_t c) { return c < 128 && kXmlNameChars.table[c]; }

// The next c at or after p, or null when the text ends first.
inline const char16_t* FindXmlChar(const char16_t* p, char16_t c)
{
    for (; *p; ++p) {
        if (*p == c)
            return p;
    }
    return nullptr;
}

const char16_t* FindXmlLiteral(const char16_t* p, const char16_t* literal);

// Decodes [*position, end) onto out (entities replaced, white space folded) and moves
// *position over what it consumed; it stops early at "&#" without a digit, and after the
// digits of a reference with no semicolon before end.
void DecodeXmlTextInto(XmlString& out, const char16_t** position, const char16_t* end);
