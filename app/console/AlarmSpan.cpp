/*
 * Maps typed text to a span of at least one second, with the default for anything lower.
 */
#include "app/console/AlarmSpan.h"

#include "app/console/TypedNumber.h"

AlarmSpan ReadAlarmSpan(std::u16string_view text)
{
    const int32_t span = ParseTypedInt(text);
    if (span < 1)
        return {kDefaultAlarmSpan, true};
    return {span, false};
}
