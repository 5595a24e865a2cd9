#pragma once
// The millisecond clock behind receive time-outs and heartbeats. Process-wide and
// replaceable, so tests drive the schedules without waiting.
#include <cstdint>

namespace NET_TOOL {

typedef uint64_t (*NetClockFunction)();

// Milliseconds on steady_clock unless a clock was installed.
uint64_t NetClockNowMs();
// nullptr restores steady_clock.
void SetNetClock(NetClockFunction clock);

} // namespace NET_TOOL
