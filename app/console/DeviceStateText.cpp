#include "app/console/DeviceStateText.h"

#include "app/console/ConsoleTexts.h"

std::optional<std::u16string> DeviceStateText(int state, const std::function<bool()>& anyChannelFailed)
{
    switch (state) {
    case SIMULATOR_STOPPED:
        return std::u16string(kTextStateStopped);
    case SIMULATOR_STARTING:
        return std::u16string(kTextStateStarting);
    case SIMULATOR_STARTED:
        return std::u16string(anyChannelFailed() ? kTextStatePartlyStarted : kTextStateStarted);
    case SIMULATOR_FAILED:
        return std::u16string(kTextStateFailed);
    default:
        return std::nullopt;
    }
}
