#pragma once
#include <cstdint>

// One automatic alarm of one channel as the alarm page hands it over.
struct AutoAlarmEntry {
    int32_t simulatorID = 0;
    int32_t channelID = 0;
    int32_t span = 0;      // seconds between two toggles
    int32_t reserved = 0;  // 0 from the alarm page
    int32_t alarmType = 0; // an AlarmType id
};
