#pragma once
// The console is a desktop window: it needs a display server, or a Qt platform chosen by
// hand (QT_QPA_PLATFORM=offscreen in tests and screenshots).
#include <functional>

using EnvLookup = std::function<const char*(const char* name)>;

// True when DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM is set and not empty.
bool HasDisplay(const EnvLookup& lookup);
bool HasDisplay();
