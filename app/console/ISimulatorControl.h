#pragma once
// What the device page asks of the simulator manager.
#include "app/config/SimulatorInfo.h"

#include <map>

class ISimulatorControl {
public:
    virtual ~ISimulatorControl() = default;
    virtual bool IsStarting() const = 0;
    // -1 when refused (a start under way, or an empty map).
    virtual int StartSimulators(const std::map<int32_t, SimulatorInfo>& simulators) = 0;
    virtual void StopSimulators(const std::map<int32_t, SimulatorInfo>& simulators) = 0;
    virtual bool IsSimulatorRunning(int32_t id) = 0;
    // Whether any channel status of this one device is 0 (not attached).
    virtual bool AnyChannelFailed(int32_t id) = 0;
    virtual void ReloadAlarmTasks() = 0;
    // The status text of each channel of one device that has a status, by channel id.
    virtual std::map<int32_t, std::u16string> ChannelStatusTexts(int32_t id) = 0;
};
