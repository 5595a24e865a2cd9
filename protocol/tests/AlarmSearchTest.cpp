/*
 * Pins the bytes of alarm and search messages in both directions. AlarmMessage and the fibre
 * lambda build the expected message by hand, Report runs the encoder, and whole messages are
 * compared so that a stray byte fails too. Decoding is checked by feeding hand-built messages
 * through Decoded. The cases concentrate on edges such as null and empty channel lists, channels
 * outside the device and incomplete records.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PduTestUtil.h"
#include "protocol/messages/AllMessages.h"

namespace {

Bytes AlarmMessage(uint8_t operation, uint8_t type, uint32_t mask, uint8_t group = 0)
{
    Bytes m = Header(0x69, {{8, operation}, {12, type}, {13, group}}, 36);
    putU32(m.data() + 32, mask);
    return m;
}

// The list is passed by pointer because null and empty differ: for type 6 null gives mask 0, an
// empty list all ones.
Encoded Report(int count, int type, int operation, const std::vector<int>* channels)
{
    CRepAlarm alarm;
    alarm.channelCount = count;
    alarm.alarmType = type;
    alarm.operation = operation;
    alarm.channels = channels;
    return EncodeOf(alarm);
}

} // namespace

TEST(ReqAlarm, DecodesOperationTypeAndSixteenChannels)
{
    // Byte 9 is set to show that it has no effect. The message names no channels; the decoder
    // lists 0 to 15 by itself.
    Decoded<CReqAlarm> d(Header(0x68, {{8, 1}, {12, 3}, {9, 0x77}}));
    EXPECT_EQ(d.pdu.operation, 1);
    EXPECT_EQ(d.pdu.alarmType, 3);
    ASSERT_EQ(d.pdu.channels.size(), 16u);
    for (int c = 0; c < 16; ++c)
        EXPECT_EQ(d.pdu.channels[size_t(c)], c);

    CReqAlarm out;
    out.operation = 1;
    out.alarmType = 3;
    EXPECT_EQ(EncodeOf(out).bytes, Header(0x68, {{8, 1}, {12, 3}}));
}

TEST(RepAlarm, MaskMessages)
{
    const std::vector<int> ch0and5 = {0, 5};
    const std::vector<int> ch1 = {1};
    const std::vector<int> none;
    // The middle value is the smallest int, written as a difference because 2147483648 does not
    // fit an int.
    const std::vector<int> hostile = {-1, -2147483647 - 1, 40};
    // Channels 0 and 5 give 0x01 + 0x20 = 0x21. The last row shows that a channel count of 0 still
    // sends one message with the listed channel in it.
    struct Row {
        int count, type, operation;
        const std::vector<int>* channels;
        Bytes expected;
    } rows[] = {
        {16, 2, 1, nullptr, AlarmMessage(1, 2, 0)},
        {8, 3, 0, &ch0and5, AlarmMessage(0, 3, 0x21)},
        {16, 6, 1, &ch1, AlarmMessage(1, 6, 0xFFFFFFFF)},
        {16, 6, 1, &none, AlarmMessage(1, 6, 0xFFFFFFFF)},
        {16, 6, 1, nullptr, AlarmMessage(1, 6, 0)},
        {16, 7, 1, &hostile, AlarmMessage(1, 7, 1u << 8)}, // negatives set nothing; 40 is bit 40 % 32
        {0, 1, 1, &ch1, AlarmMessage(1, 1, 0x2)},
    };
    for (const Row& row : rows) {
        Encoded e = Report(row.count, row.type, row.operation, row.channels);
        ASSERT_FALSE(e.null);
        EXPECT_EQ(e.bytes, row.expected) << "count " << row.count << " type " << row.type;
    }
}

TEST(RepAlarm, OneMessagePer32ChannelsAbove16)
{
    // Channel 33 is bit 33 - 32 = 1 of group 1, so both masks are 0x2. Channel 64 would need a
    // group 2, and -3 sets nothing.
    const std::vector<int> channels = {1, 33, 64, -3};
    Encoded e = Report(64, 3, 1, &channels);
    Bytes expected = AlarmMessage(1, 3, 0x2, 0);
    Bytes second = AlarmMessage(1, 3, 0x2, 1);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(e.bytes, expected) << "channel 64 lies outside a 64-channel device";

    // Channel 33 belongs to the second group, which 17 channels do not have, so only channel 1 is
    // left.
    Encoded odd = Report(17, 6, 0, &channels);
    EXPECT_EQ(odd.bytes, AlarmMessage(0, 6, 0x2)) << "17 channels: one message, no all-ones mask";

    // Forty channels need two messages of 36 bytes; byte 13 of the second carries group 1.
    Encoded bare = Report(40, 2, 1, nullptr);
    ASSERT_EQ(bare.bytes.size(), 72u);
    EXPECT_EQ(bare.bytes[36 + 13], 1);
}

TEST(RepAlarm, FibreStateTextUnderItsHeader)
{
    // One 0x69 message: operation and type in the header, the text as its body.
    auto fibre = [](uint8_t operation, const std::string& text) {
        Bytes m = Header(0x69, {{8, operation}, {12, 14}});
        // Bytes 4-7 hold the length of the text, without the header.
        putU32(m.data() + 4, uint32_t(text.size()));
        m.insert(m.end(), text.begin(), text.end());
        return m;
    };
    const std::vector<int> ch1 = {1};
    Encoded e = Report(4, 14, 1, &ch1);
    // Operation 1 writes 0 for a listed channel and 1 for the rest. Four lines of 14 characters
    // and the closing two make 58.
    const std::string text = "FiberState:1\r\nFiberState:0\r\nFiberState:1\r\nFiberState:1\r\n\r\n";
    ASSERT_EQ(text.size(), 58u);
    EXPECT_EQ(e.bytes, fibre(1, text));

    Encoded all = Report(2, 14, 2, nullptr);
    EXPECT_EQ(all.bytes, fibre(2, "FiberState:1\r\nFiberState:1\r\n\r\n"));

    // Only the first `count` entries are looked at; entries outside the device set nothing.
    const std::vector<int> mixed = {7, -1, 0};
    // With a count of 2 only 7 and -1 are looked at. The 0 in third place is not reached, so
    // channel 0 still reads 1.
    Encoded partial = Report(2, 14, 1, &mixed);
    EXPECT_EQ(partial.bytes, fibre(1, "FiberState:1\r\nFiberState:1\r\n\r\n"));

    // A device without channels: just the closing CR LF, inside its block.
    Encoded empty = Report(0, 14, 1, &ch1);
    EXPECT_EQ(empty.bytes, fibre(1, "\r\n"));
}

TEST(RepAlarm, TypesWithoutReportEncodeNull)
{
    // The other arguments match a row above that does encode, so the type alone causes the null.
    for (int type : {0, 5, 8, 9, 10, 11, 12, 13, 15, 255, -1})
        EXPECT_TRUE(Report(16, type, 1, nullptr).null) << type;
}

TEST(RepAlarm, ClientDecodesOneMessage)
{
    // Both end bits are set to show that the whole word is read. In group 2 they stand for
    // channels 64 and 95.
    Decoded<CRepAlarm> d(AlarmMessage(1, 3, 0x80000001u, 2));
    EXPECT_EQ(d.pdu.operation, 1);
    EXPECT_EQ(d.pdu.alarmType, 3);
    EXPECT_EQ(d.pdu.maskGroup, 2);
    EXPECT_EQ(d.pdu.mask, 0x80000001u);
}

TEST(ReqSearch, PacksTheStartTime)
{
    Bytes m = Header(0xA5, {{8, 3}, {9, 0xDC}, {10, 0x07}, {11, 3}, {12, 4}, {13, 5}, {14, 6}, {15, 7}});
    Decoded<CReqSearch> d(m);
    EXPECT_EQ(d.pdu.searchByte, 3);
    // The word is 0x30C85187: year 12 from bit 26, month 3 from bit 22, day 4 from bit 17, hour 5
    // from bit 12, minute 6 from bit 6 and second 7.
    uint8_t packed[4];
    putU32(packed, d.pdu.startTime);
    EXPECT_EQ(Bytes(packed, packed + 4), (Bytes{0x87, 0x51, 0xC8, 0x30}));

    CReqSearch out;
    out.searchByte = 3;
    out.startTime = d.pdu.startTime;
    EXPECT_EQ(EncodeOf(out).bytes, m);

    // Fields wider than their bits are cut, not carried into their neighbours.
    Decoded<CReqSearch> wide(Header(0xA5, {{9, 0xFF}, {10, 0xFF}, {11, 0xFF}, {15, 0xFF}}));
    // The year leaves 63535 & 0x3F = 47, the month 15 and the second 63; day, hour and minute stay
    // 0.
    EXPECT_EQ(wide.pdu.startTime, (uint32_t((0xFFFF - 2000) & 0x3F) << 26) | (0xFu << 22) | 0x3Fu);
}

TEST(RepSearch, RecordsAndClamp)
{
    CRepSearch empty;
    EXPECT_EQ(EncodeOf(empty).bytes, Header(0xB6, {}));

    CRepSearch two;
    two.recordCount = 2;
    two.records[0][0] = 0x11;
    // Records are 24 bytes long, so the last byte of the second is body byte 24 + 23 = 47.
    two.records[1][23] = 0x22;
    Bytes expected = Message(0xB6, Bytes(48, 0));
    expected[32] = 0x11;
    expected[32 + 47] = 0x22;
    EXPECT_EQ(EncodeOf(two).bytes, expected);

    CRepSearch many;
    many.recordCount = 1000;
    // At most 16 records are sent, whatever the count says; a negative count sends none.
    EXPECT_EQ(EncodeOf(many).bytes.size(), 32u + 16 * 24);
    CRepSearch negative;
    negative.recordCount = -5;
    EXPECT_EQ(EncodeOf(negative).bytes, Header(0xB6, {}));

    Bytes partial = expected;
    // The 34 body bytes hold one whole record of 24; the 10 left over are not counted.
    partial.resize(32 + 24 + 10); // the second record is not whole
    Decoded<CRepSearch> back(partial);
    EXPECT_EQ(back.pdu.recordCount, 1);
    EXPECT_EQ(back.pdu.records[0][0], 0x11);
}
