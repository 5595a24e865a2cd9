#pragma once
// Text routines of the 0xF4 messages and the login body.
#include <cstdint>
#include <string_view>

// The value that follows `key` up to `terminator`, copied NUL-terminated into `out`;
// returns its address in `text`, or null when the key or the terminator is missing or the
// value has outSize characters or more (out is then zeroed).
const char* GetKeyValue(const char* text, const char* key, const char* terminator, char* out, int outSize);
// The same over a text that is not NUL-terminated: nothing outside `text` is read.
const char* GetKeyValueN(std::string_view text, const char* key, const char* terminator, char* out, int outSize);

// -1000 when source is null or empty or head or rest is null, else 0. head gets the text
// before the first delimiter, rest the text after it (rest may be source's own buffer).
int SplitFirstToken(char* source, char* head, char* rest, const char* delimiter, unsigned maxLength);
// Strips tab, LF, CR and space at both ends in place; returns how many were removed.
int TrimSpaces(char* text, unsigned maxLength);

// ASCII-only case folding: the protocol's words are ASCII, and the result must not depend
// on the process locale.
bool EqualsNoCase(std::string_view a, std::string_view b);

// Decimal text as the runtime's atoi reads it (leading white space, sign, digits to the
// first other character; no digits give 0), but without undefined behaviour: the parse
// saturates at 64 bits and the low 32 bits are returned, as glibc's atoi does.
int32_t ParseDecimal(std::string_view text);

// "%d&%d&%d&%d&%d&%d" read in the manner of sscanf: stops at the first number or '&' that
// is missing; returns how many numbers were stored into values[0..count).
int ParseAmpersandList(std::string_view text, int32_t* values, int count);
