#pragma once
// The configuration SDK: parses a configuration text that the network SDK fetched.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { DRZ_ENCODE_RECORD_SIZE = 1572 };

// `name` "Encode": `text` (NUL-terminated, at most 32768 bytes looked at) into a zeroed
// 1572-byte record: the channel number (int32) at byte 0, the channel name as
// NUL-terminated text at byte 4. Non-zero on success; nothing is written past `size`.
// `written` gets the record's length.
int DrzParseText(const char* name, const char* text, void* record, uint32_t size, int* written);

#ifdef __cplusplus
}
#endif
