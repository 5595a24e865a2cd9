#pragma once
// UTF-8 is the narrow encoding of the process; the console's texts are UTF-16.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Bytes that are not valid UTF-8 become U+FFFD, one per bad byte.
std::u16string Utf8ToU16(std::string_view utf8);
std::string U16ToUtf8(std::u16string_view text);

// A NUL-terminated name inside a fixed-size record from a device: read from offset up to
// the first NUL or the end of the record, whichever comes first.
std::u16string NameInRecord(const uint8_t* record, size_t recordSize, size_t offset);
