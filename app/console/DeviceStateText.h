#pragma once
// The state column of the device page: the text a state report puts there.
#include <functional>
#include <optional>
#include <string>

enum SimulatorState { SIMULATOR_STOPPED = 0, SIMULATOR_STARTING = 1, SIMULATOR_STARTED = 3, SIMULATOR_FAILED = 4 };

// None for a state the page does not show (the row keeps its text). anyChannelFailed is
// asked only for state 3, about that one device.
std::optional<std::u16string> DeviceStateText(int state, const std::function<bool()>& anyChannelFailed);
