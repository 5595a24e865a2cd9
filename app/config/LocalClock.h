#pragma once
// The local date and time, injectable so tests choose the moment.
#include <ctime>
#include <functional>

using LocalClock = std::function<std::tm()>;

inline std::tm SystemLocalTime()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}
