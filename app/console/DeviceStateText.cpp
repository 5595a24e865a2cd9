/*
 * Maps a state code to its display text, asking a callback to split the started state into full
 * and partial success.
 */
#include "app/console/DeviceStateText.h"

#include "app/console/ConsoleTexts.h"

std::optional<std::u16string> DeviceStateText(int state, const std::function<bool()>& anyChannelFailed)
{
    switch (state) {
    case SimulatorStopped:
        return std::u16string(kTextStateStopped);
    case kSimulatorStarting:
        return std::u16string(kTextStateStarting);
    case SimulatorStarted:
        return std::u16string(anyChannelFailed() ? kTextStatePartlyStarted : kTextStateStarted);
    case SimulatorFailed:
        return std::u16string(kTextStateFailed);
    // No value is not the same as an empty text, which would blank the row.
    default:
        return std::nullopt;
    }
}
