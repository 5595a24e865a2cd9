#pragma once
// Our indexer of recorded files in the devices' frame format (docs/recorded-files.md),
// with the calls the file engine relies on. Results are 32-bit: 0 success unless said
// otherwise. Hidden inside liblumora.so.
#include <cstdint>

struct SiftonFile;
using SiftonHandle = SiftonFile*;

// An index record: five little-endian 32-bit words.
constexpr int kSiftonRecordSize = 20;
enum SiftonRecordWord {
    kSiftonOffsetLow = 0,
    kSiftonOffsetHigh = 1,
    kSiftonLength = 2,
    kSiftonKind = 3,       // an I-frame's rate (0 if none), P-frame 0, audio -1, other -2
    kSiftonPackedTime = 4, // header bytes 16-19
};
constexpr int32_t kSiftonKindPFrame = 0;
constexpr int32_t kSiftonKindAudio = -1;
constexpr int32_t kSiftonKindOther = -2;

// Ordinal 8: opens a regular file read-only; 0 and `*handle` set, else -1.
int SiftonOpen(const char* path, SiftonHandle* handle);
// Ordinal 9: indexes the whole file (`reserved` 0, `wholeFile` 1 from the engine). The
// record count, or a negative value when the file cannot be read.
int SiftonBuildIndex(SiftonHandle handle, int reserved, int wholeFile);
// Ordinal 10: the records of the last index built (0 before).
int SiftonRecordCount(SiftonHandle handle);
// Ordinal 13: copies record `number` (0-based) into 20 bytes at `record`; -1 when there
// is no such record.
int SiftonGetRecord(SiftonHandle handle, int number, uint8_t* record);
// Ordinal 2: closes the file and frees the index; 0, or -1 for a null handle.
int SiftonClose(SiftonHandle handle);
