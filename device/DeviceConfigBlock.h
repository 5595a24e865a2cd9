#pragma once
#include <cstdint>

// The audio/video configuration record every simulated device reports. The device keeps
// it as an opaque copy; the configuration module sends its bytes as they stand.
struct DeviceConfigBlock {
    static constexpr int kSize = 220;
    uint8_t bytes[kSize] = {};
};
static_assert(sizeof(DeviceConfigBlock) == DeviceConfigBlock::kSize);
