/*
 * Tests a date and time packed into 32 bits, and the little-endian helpers that read and write
 * such values in a byte stream. Unpacking and packing have to be exact inverses.
 */
#include "tools/ByteOrder.h"
#include "tools/PackedTime.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(PackedTime, CheckValueFromTheWire)
{
    // Reads as 0x30C85187. From the top, the bits are 6 for the year since 2000 (12), 4 month (3),
    // 5 day (4), 5 hour (5), 6 minute (6) and 6 second (7).
    const uint8_t wire[4] = {0x87, 0x51, 0xC8, 0x30};
    PackedDateTime t = UnpackDateTime(getU32(wire));
    EXPECT_EQ(t.year, 2012);
    EXPECT_EQ(t.month, 3);
    EXPECT_EQ(t.day, 4);
    EXPECT_EQ(t.hour, 5);
    EXPECT_EQ(t.minute, 6);
    EXPECT_EQ(t.second, 7);
    EXPECT_EQ(PackDateTime(t), getU32(wire));
}

TEST(PackedTime, RoundTripsTheFieldLimits)
{
    // Six bits of year reach 63, so 2063 is the last one that fits.
    const PackedDateTime cases[] = {
        {2000, 1, 1, 0, 0, 0},
        {2063, 12, 31, 23, 59, 59},
        {2026, 12, 18, 18, 36, 53},
    };
    for (const auto& c : cases) {
        PackedDateTime back = UnpackDateTime(PackDateTime(c));
        EXPECT_EQ(back.year, c.year);
        EXPECT_EQ(back.month, c.month);
        EXPECT_EQ(back.day, c.day);
        EXPECT_EQ(back.hour, c.hour);
        EXPECT_EQ(back.minute, c.minute);
        EXPECT_EQ(back.second, c.second);
    }
}

TEST(PackedTime, LocalTimeUsesTheTimeZone)
{
    // Changes the time zone for the whole process, including tests that run later.
    setenv("TZ", "UTC", 1);
    tzset();
    // 2012-03-04 05:06:07 UTC
    EXPECT_EQ(PackLocalTime(1330837567), 0x30C85187u);
}

TEST(ByteOrder, LittleEndianRoundTrip)
{
    uint8_t b[4];
    putU32(b, 0x11223344);
    EXPECT_EQ(b[0], 0x44);
    EXPECT_EQ(b[3], 0x11);
    EXPECT_EQ(getU32(b), 0x11223344u);
    putU16(b, 0xBEEF);
    EXPECT_EQ(b[0], 0xEF);
    EXPECT_EQ(getU16(b), 0xBEEF);
}
