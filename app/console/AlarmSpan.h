#pragma once
// The span edits of the alarm page: seconds between two toggles of an alarm type.
#include <cstdint>
#include <string>

struct AlarmSpan {
    int32_t seconds = 5;
    bool rewrite = false;  // the edit must show "5"
};

// Empty, zero, negative or non-numeric text gives 5, and the edit then shows "5".
AlarmSpan ReadAlarmSpan(std::u16string_view text);

inline constexpr int32_t kDefaultAlarmSpan = 5;
