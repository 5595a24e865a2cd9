#pragma once
// The devices' packed date-time word: bits 0-5 second, 6-11 minute, 12-16 hour,
// 17-21 day, 22-25 month, 26-31 year minus 2000.
#include <cstdint>
#include <ctime>

struct PackedDateTime {
    int year = 2000;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

uint32_t PackDateTime(const PackedDateTime& t);
PackedDateTime UnpackDateTime(uint32_t word);
// The local time of `when` packed; years outside 2000..2063 wrap in the 6-bit field.
uint32_t PackLocalTime(time_t when);
