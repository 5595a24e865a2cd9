/*
 * Holds the current clock as one atomic function pointer, so a replacement can be installed while
 * worker threads read the time; each reading loads the pointer afresh.
 */
#include "net/NetClock.h"

#include <atomic>
#include <chrono>

namespace NET_TOOL {

namespace {

uint64_t SteadyMs()
{
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::atomic<NetClockFunction> g_clock{&SteadyMs};

} // namespace

uint64_t NetClockNowMs()
{
    return g_clock.load(std::memory_order_acquire)();
}

void SetNetClock(NetClockFunction clock)
{
    g_clock.store(clock ? clock : &SteadyMs, std::memory_order_release);
}

} // namespace NET_TOOL
