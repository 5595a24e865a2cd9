#pragma once
#include <cstdint>

#include "app/config/ConfigText.h"

// The binding of one channel of a simulated device to its video source.
struct ChannelInfo {
    int32_t id = 0;         // channel number within the device, 0-based
    int32_t avsourceID = 0; // the source that feeds it
    int32_t filter = 0;     // 0 none, 1 frames re-stamped to the current time
    XmlString name;
};
