/*
 * Converts between date fields and one 32-bit word with masks and shifts, without range checks.
 * The year takes the top bits, so words of valid dates compare in time order.
 */
#include "tools/PackedTime.h"

uint32_t PackDateTime(const PackedDateTime& t)
{
    // A field too large wraps: year 2064 gives 64 & 0x3F = 0 and unpacks as 2000.
    return (uint32_t(t.second) & 0x3F) | ((uint32_t(t.minute) & 0x3F) << 6) |
           ((uint32_t(t.hour) & 0x1F) << 12) | ((uint32_t(t.day) & 0x1F) << 17) |
           ((uint32_t(t.month) & 0x0F) << 22) | ((uint32_t(t.year - 2000) & 0x3F) << 26);
}

PackedDateTime UnpackDateTime(uint32_t word)
{
    PackedDateTime t;
    t.second = int(word & 0x3F);
    t.minute = int((word >> 6) & 0x3F);
    t.hour = int((word >> 12) & 0x1F);
    t.day = int((word >> 17) & 0x1F);
    t.month = int((word >> 22) & 0x0F);
    t.year = int((word >> 26) & 0x3F) + 2000;
    return t;
}

uint32_t PackLocalTime(time_t when)
{
    struct tm local {};
    localtime_r(&when, &local);
    PackedDateTime t;
    t.year = local.tm_year + 1900;
    t.month = local.tm_mon + 1;
    t.day = local.tm_mday;
    t.hour = local.tm_hour;
    t.minute = local.tm_min;
    t.second = local.tm_sec;
    return PackDateTime(t);
}
