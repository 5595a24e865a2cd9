#pragma once
// One fuzz input: parsed as a received message and decoded by every client-side reply
// decoder, each from its own exact-size copy.
#include <cstddef>
#include <cstdint>

void ProtocolFuzzOne(const uint8_t* data, size_t size);
