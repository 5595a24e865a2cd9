#pragma once
// The one debug sink of the process (stderr, rate-limited). Never pass a user name or
// password to it.
#include <functional>
#include <string>

void DebugOutput(const char* line);
void DebugOutputF(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Per-frame trace lines are off by default: at 25 fps on many channels they would
// drown everything else.
bool DebugFrameTraceEnabled();
void SetDebugFrameTrace(bool on);

// Tests capture the sink; an empty function restores stderr. Captured lines are not
// rate-limited.
void SetDebugCapture(std::function<void(const std::string&)> capture);
