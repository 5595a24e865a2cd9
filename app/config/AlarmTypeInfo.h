#pragma once
#include <cstdint>

// One automatic alarm type of a channel.
struct AlarmTypeInfo {
    int32_t span = 0;      // seconds between two toggles
    uint64_t reserved = 0; // from the entry that set it; not written to the file
    int32_t alarmType = 0; // an AlarmType id
};
