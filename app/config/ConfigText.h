#pragma once
// Text rules shared by the configuration readers and writers: the narrow encoding (UTF-8,
// with GB18030 for files from Chinese Windows), ASCII-only case folding and the one
// number converter. Nothing here depends on the process locale, which Qt sets.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The application's UTF-16 text.
using XmlString = std::u16string;
using XmlStringView = std::u16string_view;

inline bool IsXmlSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }
inline bool IsAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
inline char16_t AsciiLower(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; }

// Case folding of A-Z only; every other character compares exactly.
bool EqualsAsciiNoCase(XmlStringView a, XmlStringView b);
XmlString AsciiLowered(XmlStringView text);

// Narrow bytes to UTF-16: valid UTF-8 as such, anything else as GB18030; nullopt when the
// bytes are neither.
std::optional<XmlString> DecodeNarrowText(const char* bytes, size_t size);
// The same into a caller's buffer of at least size units, which neither encoding exceeds;
// the number of units written.
std::optional<size_t> DecodeNarrowTextInto(const char* bytes, size_t size, char16_t* out);
// UTF-16 to UTF-8. A lone surrogate, which UTF-8 cannot hold, becomes '?', the narrow
// encoding's default character; NULs are kept.
std::string EncodeNarrowText(XmlStringView text);
void AppendNarrowText(std::string& out, XmlStringView text);

// A NUL-terminated narrow text as UTF-16; bytes that decode as neither UTF-8 nor GB18030
// become U+FFFD.
XmlString AnsiToString(const char* text);

// Decimal text to a 32-bit signed number: leading white space and one sign accepted,
// digits up to the first other character, no digits give 0, values outside the range
// saturate at its ends (so 4294967295 gives 0x7FFFFFFF).
int32_t ParseXmlNumber(XmlStringView text);

// "%d" of a number, in UTF-16.
void AppendXmlNumber(XmlString& out, int64_t value);
