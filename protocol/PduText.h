#pragma once
// Building 0xF4-style text messages and the FaultCode word.
#include <cstdint>
#include <string_view>

// A 0xF4 (or other `command`) message whose text is formatted at byte 32 from `format`.
// The block is 256 zeroed bytes, larger only when the text would not fit; the NUL behind
// the text is inside the block but not part of the message.
unsigned char* BuildTextPdu(uint8_t command, int* outLength, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// 0 "OK", 1 "OK_Restart", anything else "Error".
const char* FaultCodeText(int32_t result);
// "OK" 0, "OK_Restart" 1, any other word 2, without regard to case.
int32_t FaultCodeFromWord(std::string_view word);
