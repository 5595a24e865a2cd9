/*
 * Looks up three environment variables in turn and is satisfied by the first non-empty one; the
 * lookup is a parameter so that a caller can replace the real environment.
 */
#include "app/console/DisplayCheck.h"

#include <cstdlib>

bool HasDisplay(const EnvLookup& lookup)
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = lookup(name);
        // getenv gives null for an unset variable, so null is tested before the first character.
        if (value != nullptr && value[0] != '\0')
            return true;
    }
    return false;
}

bool HasDisplay()
{
    return HasDisplay([](const char* name) { return std::getenv(name); });
}
