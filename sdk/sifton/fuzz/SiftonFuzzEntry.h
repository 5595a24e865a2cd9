#pragma once
// One fuzz input: the bytes as a recorded file, indexed. True when every record lies whole
// in the file, after the one before it, on a header that holds.
#include <cstddef>
#include <cstdint>

bool SiftonFuzzOne(const uint8_t* data, size_t size);
