#pragma once
#include <vector>

// Told by the alarm module which channels a subscription request switches on or off.
class ISubscribeAlarmListener {
public:
    virtual ~ISubscribeAlarmListener() = default;
    virtual void OnSubscribeAlarm(int alarmType, int operation, const std::vector<int>& channels) = 0;
};
