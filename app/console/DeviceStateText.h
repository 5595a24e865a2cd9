#pragma once
// The state column of the device page: the text a state report puts there.
#include <functional>
#include <optional>
#include <string>

#include "app/manager/ISimulatorStateSink.h"

// The page shows a device as starting itself; the manager never reports it.
inline constexpr int kSimulatorStarting = 1;

// None for a state the page does not show (the row keeps its text). anyChannelFailed is
// asked only for state 3, about that one device.
std::optional<std::u16string> DeviceStateText(int state, const std::function<bool()>& anyChannelFailed);
