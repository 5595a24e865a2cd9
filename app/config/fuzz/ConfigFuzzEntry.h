#pragma once
// One fuzz input: parsed by the XML reader, walked, read as the device configuration and
// as Simulator.xml (password key in memory), then written and read back twice; the third
// write must equal the second. A mismatch aborts.
#include <cstddef>
#include <cstdint>

void ConfigFuzzOne(const uint8_t* data, size_t size);
