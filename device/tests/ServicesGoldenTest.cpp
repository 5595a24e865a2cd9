// Request to reply bytes for the information and configuration services, written from
// the message layouts and the fixed records.
#include <gtest/gtest.h>

#include <string>

#include "ServicesTestSupport.h"
#include "protocol/messages/CEthernetConfig.h"

namespace {

// 12345 is 0x3039, so this is 0x39; SysInfoReply puts it at byte 18.
constexpr uint8_t kValueLow = 12345 & 0xFF;
constexpr uint32_t kBuilt = 0x70421041;
constexpr uint32_t kFrom = 0x74CA3377;
constexpr uint32_t kTo = 0x74CA4377;

Bytes SysInfo(uint8_t type)
{
    return Message(0xA4, {{8, type}});
}

// The type comes back at byte 8 and the status goes to byte 16. Status 2 does not imply an empty
// body: the table expects types 4, 5 and 12 without one and type 26 with a text.
Bytes SysInfoReply(uint8_t type, uint8_t status, const Bytes& body = {})
{
    return Message(0xB4, {{3, 0x58}, {8, type}, {16, status}, {18, kValueLow}}, body);
}

// The defaults are distinct and non-zero, so a reply that lost or swapped bytes 17, 18 and 24
// would not match the same defaults in ConfigReply.
Bytes QueryConfig(uint8_t type, uint8_t b17 = 0x11, uint8_t b18 = 0x12, uint8_t b24 = 0x24)
{
    return Message(0xA3, {{16, type}, {17, b17}, {18, b18}, {24, b24}});
}

// The status sits at byte 19 here, since byte 16 holds the type. Bytes 17, 18 and 24 repeat the
// request's, so a row that passes its own values to QueryConfig has to pass the same ones here.
Bytes ConfigReply(uint8_t type, uint8_t status, const Bytes& body = {}, uint8_t b17 = 0x11, uint8_t b18 = 0x12,
                  uint8_t b24 = 0x24)
{
    return Message(0xB3,
                   {{3, 0x58}, {8, 'c'}, {9, 'o'}, {10, 'n'}, {11, 'f'}, {12, 'i'}, {13, 'g'}, {16, type}, {17, b17},
                    {18, b18}, {19, status}, {24, b24}},
                   body);
}

struct Golden {
    const char* name;
    Bytes request;
    Bytes reply;
};

class ServicesGoldenTest : public ServicesTest {
protected:
    // Computes part of the device's configuration record with the same ConfigByte that filled it:
    // byte 180 is (1260 + 3) % 256 = 239. Because 7 is odd, values do not repeat within 256 bytes,
    // so a slice taken a few bytes off shows up as a mismatch.
    Bytes ConfigSlice(int from, int size)
    {
        Bytes out;
        for (int i = from; i < from + size; ++i)
            out.push_back(ConfigByte(i));
        return out;
    }

    // Expects a device started with 3 channels: that number is in the product record and decides
    // the list of channel names.
    std::vector<Golden> Table()
    {
        const Bytes general = Join({{2, 'B', '1', 'A'}, Words({10, 0, 1, kBuilt, kBuilt, 1, 1, 100, 1, 0})});
        // 32 bytes in all: 22 listed, 8 zeros and 2 more. The 3 at offset 2 is the channel count.
        const Bytes product = Join({{'0', '0', 3, 1, 1, 1, 1, 1, 1, 1, 1, '0', 0xDD, 0x07, 1, 12, '0', '0', '0', '1',
                                     '2', '3'},
                                    Bytes(8, 0),
                                    {'N', 0}});
        // 8 bytes of words and 136 zeros make 144; with two 48-byte records the reply to type 2
        // has a body of 240 bytes.
        const Bytes disk = Join({Words({2, 1}), Bytes(136, 0)});
        const Bytes record = Words({1, 1, 1, kFrom, kTo, 0, kFrom, kTo, 8888, 88, 0, 0});
        const std::string mac = CEthernetConfig::kSampleMac;
        // Echoing differs by command: 0x83 returns byte 9 and 0x68 byte 12, while the user rights
        // reply leaves byte 12 at zero. Configurations 126 and 127 repeat two adjacent slices of
        // the record, bytes 180-219 and 0-179, 16 times each, giving 640 and 2880 bytes.
        return {
            {"system information 0", SysInfo(0), SysInfoReply(0, 0, general)},
            {"system information 1 with the channel count", SysInfo(1), SysInfoReply(1, 0, product)},
            {"system information 2", SysInfo(2), SysInfoReply(2, 0, Join({disk, record, record}))},
            {"system information 3", SysInfo(3), SysInfoReply(3, 0, disk)},
            {"system information 7", SysInfo(7), SysInfoReply(7, 0, Text("111111111111", 32))},
            {"system information 8", SysInfo(8), SysInfoReply(8, 0, Text("12345", 32))},
            {"system information 11", SysInfo(11), SysInfoReply(11, 0, Text("N5", 32))},
            {"system information 4 unanswered", SysInfo(4), SysInfoReply(4, 2)},
            {"system information 5 unanswered", SysInfo(5), SysInfoReply(5, 2)},
            {"system information 12 unanswered", SysInfo(12), SysInfoReply(12, 2)},
            {"system information 26 function list", SysInfo(26), SysInfoReply(26, 2, Text("DefaultQuery:1:DQuery"))},
            {"media capability", Message(0x83, {{9, 7}}), Message(0x83, {{8, 0}, {9, 7}}, Bytes(8, 0))},
            {"user rights", Message(0xA6, {{8, 1}, {12, 9}}),
             Message(0xB5, {{3, 0x58}, {8, 1}},
                     Text("1:Create:Create&&2:Open:Open&&3:Read:Read&&4:Write:Write&&5:Close:Close", 0, true))},
            {"user groups", Message(0xA6, {{8, 5}}),
             Message(0xB5, {{3, 0x58}, {8, 5}}, Text("1: Admin:1,2,3,4,5: Super&&2:User:1,2,3:Good Job", 0, true))},
            {"users", Message(0xA6, {{8, 9}}),
             Message(0xB5, {{3, 0x58}, {8, 9}}, Text("1:Pelko:958:2:1,2,3,4,5:Test:1:0", 0, true))},
            {"user accounts of another type", Message(0xA6, {{8, 2}}), Message(0xB5, {{3, 0x58}, {8, 2}})},
            {"channel names", Message(0xA8, {{8, 1}, {16, 5}}),
             Message(0xB8, {{3, 0x58}, {8, 1}}, Text("Channel0&&Channel1&&Channel2", 0, true))},
            {"channel information of type 2", Message(0xA8, {{8, 2}}), Message(0xB8, {{3, 0x58}, {8, 2}})},
            {"configuration 0", QueryConfig(0), ConfigReply(0, 0, Join({Bytes(13, 0), {1}, Bytes(8, 0)}))},
            {"configuration 2", QueryConfig(2), ConfigReply(2, 0, Bytes(88, 0))},
            {"configuration 39, mode 1", QueryConfig(39, 0, 0, 1),
             ConfigReply(39, 0, Text("eth0,0,1," + mac + "&&eth0"), 0, 0, 1)},
            {"configuration 39, mode 0", QueryConfig(39, 0, 0, 0),
             ConfigReply(39, 0, Text("eth0::0.0.0.0::0.0.0.0::0.0.0.0::" + mac + "::balcance::Auto::Auto"), 0, 0, 0)},
            {"configuration 123", QueryConfig(123), ConfigReply(123, 0, Bytes(256, 0))},
            {"configuration 125", QueryConfig(125), ConfigReply(125, 0, Bytes(1180, 0))},
            {"configuration 126", QueryConfig(126), ConfigReply(126, 0, Repeat(ConfigSlice(180, 40), 16))},
            {"configuration 127", QueryConfig(127), ConfigReply(127, 0, Repeat(ConfigSlice(0, 180), 16))},
            {"configuration 133", QueryConfig(133), ConfigReply(133, 0, Text("1:Auto", 0, true))},
            {"configuration 1 unanswered", QueryConfig(1), ConfigReply(1, 2)},
            {"configuration 3 unanswered", QueryConfig(3), ConfigReply(3, 2)},
            {"configuration 128 unanswered", QueryConfig(128), ConfigReply(128, 2)},
            {"record search", Message(0xA5, {{8, 2}, {9, 0xDC}, {10, 0x07}, {11, 3}, {12, 4}}), Message(0xB6, {})},
            {"alarm subscription echo", Message(0x68, {{8, 2}, {12, 3}}),
             Message(0x69, {{8, 2}, {12, 3}}, Bytes(4, 0))},
        };
    }
};

TEST_F(ServicesGoldenTest, EveryRequestGetsItsReplyByteForByte)
{
    StartServicesDevice(3);
    auto client = LoggedInClient();
    for (const Golden& row : Table()) {
        // One connection serves all rows and each reply is read before the next request, so a
        // surplus message would be compared with the following row's reply. A failed send ends the
        // test, a wrong reply only marks its row.
        ASSERT_TRUE(client->SendBytes(row.request)) << row.name;
        EXPECT_EQ(client->ReadMessage(), row.reply) << row.name;
    }
}

TEST_F(ServicesGoldenTest, RepeatedQueriesGiveTheSameBytes)
{
    StartServicesDevice(3);
    auto client = LoggedInClient();
    ASSERT_TRUE(client->SendBytes(SysInfo(2)));
    Bytes first = client->ReadMessage();
    ASSERT_TRUE(client->SendBytes(SysInfo(2)));
    EXPECT_EQ(client->ReadMessage(), first);
    EXPECT_EQ(first.size(), 32u + 240u);
}

TEST_F(ServicesGoldenTest, ChannelCountShowsInTheProductRecordAndTheNames)
{
    const struct {
        int channels;
        uint8_t productByte;
        std::string names;
    } cases[] = {
        {0, 0, ""},
        {4, 4, "Channel0&&Channel1&&Channel2&&Channel3"},
        {300, 44, ""}, // the low byte; names checked by length below
    };
    for (const auto& c : cases) {
        StartServicesDevice(c.channels);
        auto client = LoggedInClient();
        ASSERT_TRUE(client->SendBytes(SysInfo(1)));
        Bytes product = client->ReadMessage();
        ASSERT_EQ(product.size(), 64u) << c.channels;
        // One byte carries the count, so 300 shows as 300 - 256 = 44, while the name list still
        // runs to Channel299.
        EXPECT_EQ(product[32 + 2], c.productByte) << c.channels;

        ASSERT_TRUE(client->SendBytes(Message(0xA8, {{8, 1}})));
        Bytes names = client->ReadMessage();
        // Even with no channels the body has its closing zero byte: 32 + 1 = 33. The check also
        // keeps the iterator range below valid.
        ASSERT_GE(names.size(), 33u) << c.channels;
        std::string text(names.begin() + 32, names.end() - 1);
        EXPECT_EQ(names.back(), 0) << c.channels;
        if (c.channels != 300) {
            EXPECT_EQ(text, c.names);
        } else {
            EXPECT_EQ(text.substr(0, 20), "Channel0&&Channel1&&");
            EXPECT_EQ(text.substr(text.size() - 10), "Channel299");
        }
        // The next StartServicesDevice overwrites the fixture's device, so this case's client and
        // device are finished first.
        client.reset();
        StopDevice();
    }
}

} // namespace
