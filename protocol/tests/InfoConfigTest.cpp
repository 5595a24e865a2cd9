/*
 * Pins the byte layouts of information, configuration, connection and discovery messages by
 * comparing encoder output with hand-built bytes and by decoding such bytes back into fields.
 * Header, Message and TextMessage build the expected side, EncodeOf runs an encoder, and Decoded
 * runs a decoder and keeps the message beside the result, so body pointers can be checked against
 * it. The header takes 32 bytes, and a binary body follows it directly. Comparing whole messages
 * also catches a stray non-zero byte in a field that no test names.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "PduTestUtil.h"
#include "protocol/messages/AllMessages.h"
#include "tools/DebugOutput.h"

TEST(InfoRequests, DecodeTheirBytes)
{
    // The pairs are an offset and the value stored there: byte 8 must come out as infoType and
    // byte 12 as subByte.
    Decoded<CReqSysInfo> sys(Header(0xA4, {{8, 26}, {12, 3}}));
    EXPECT_EQ(sys.pdu.infoType, 26);
    EXPECT_EQ(sys.pdu.subByte, 3);

    Decoded<CReqUserAccount> user(Message(0xA6, Bytes{'a', 'b'}));
    EXPECT_EQ(user.pdu.bodyLength, 2);
    EXPECT_EQ(user.pdu.body, user.message.data() + 32);
    Decoded<CReqUserAccount> bare(Header(0xA6, {{8, 9}, {12, 1}}));
    EXPECT_EQ(bare.pdu.type, 9);
    EXPECT_EQ(bare.pdu.subByte, 1);
    // Without a body this decoder leaves a null pointer, whereas CReqQueryConfig below points at
    // message + 32 even when bodyLength is 0.
    EXPECT_EQ(bare.pdu.body, nullptr);
    EXPECT_EQ(bare.pdu.bodyLength, 0);

    Decoded<CReqChannelInfo> channel(Header(0xA8, {{8, 1}, {12, 2}}));
    EXPECT_EQ(channel.pdu.type, 1);
    EXPECT_EQ(channel.pdu.subByte, 2);

    Decoded<CReqQueryConfig> config(Header(0xA3, {{16, 39}, {17, 5}, {18, 6}, {24, 1}}));
    EXPECT_EQ(config.pdu.configType, 39);
    EXPECT_EQ(config.pdu.byte17, 5);
    EXPECT_EQ(config.pdu.byte18, 6);
    EXPECT_EQ(config.pdu.byte24, 1);
    EXPECT_EQ(config.pdu.bodyLength, 0);
    // In a 32-byte message this pointer is the end of the buffer, so code using it has to look at
    // bodyLength before reading.
    EXPECT_EQ(config.pdu.body, config.message.data() + 32);
}

TEST(InfoRequests, ClientEncoders)
{
    CReqSysInfo sys;
    sys.infoType = 7;
    sys.subByte = 1;
    // Fields left at their defaults must encode as zero, because the comparison covers the whole
    // header and not just the two bytes listed.
    EXPECT_EQ(EncodeOf(sys).bytes, Header(0xA4, {{8, 7}, {12, 1}}));
    CReqMediaCapInfo cap;
    cap.subCommand = 7;
    EXPECT_EQ(EncodeOf(cap).bytes, Header(0x83, {{9, 7}}));
    CReqUserAccount user;
    user.type = 9;
    EXPECT_EQ(EncodeOf(user).bytes, Header(0xA6, {{8, 9}}));
    CReqChannelInfo channel;
    channel.type = 1;
    EXPECT_EQ(EncodeOf(channel).bytes, Header(0xA8, {{8, 1}}));
    CReqQueryConfig config;
    config.configType = 126;
    config.byte17 = 1;
    config.byte18 = 2;
    config.byte24 = 3;
    EXPECT_EQ(EncodeOf(config).bytes, Header(0xA3, {{16, 126}, {17, 1}, {18, 2}, {24, 3}}));
}

TEST(ReqMediaCapInfo, DecodeWritesOneDiagnosticLine)
{
    std::vector<std::string> lines;
    // The lambda holds a reference to the local vector, so it must not stay installed after the
    // test returns.
    SetDebugCapture([&](const std::string& line) { lines.push_back(line); });
    Decoded<CReqMediaCapInfo> d(Header(0x83, {{9, 7}}));
    // The capture is cleared before the first ASSERT, since a failing ASSERT leaves the test at
    // once and would skip a later reset.
    SetDebugCapture({});
    EXPECT_EQ(d.pdu.subCommand, 7);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("=*******=Get CMD: 7 "), std::string::npos);
}

TEST(RepSysInfo, Layout)
{
    const uint8_t record[3] = {1, 2, 3};
    CRepSysInfo reply;
    reply.infoType = 1;
    reply.status = 0;
    // 12345 is 0x3039, and only its low byte 0x39 reaches the message, at offset 18.
    reply.value = 12345;
    reply.body = record;
    reply.bodyLength = 3;
    Bytes expected = Message(0xB4, Bytes{1, 2, 3});
    expected[3] = 0x58;
    expected[8] = 1;
    expected[18] = 12345 & 0xFF;
    EXPECT_EQ(EncodeOf(reply).bytes, expected);

    Decoded<CRepSysInfo> back(expected);
    EXPECT_EQ(back.pdu.infoType, 1);
    EXPECT_EQ(back.pdu.status, 0);
    EXPECT_EQ(back.pdu.bodyLength, 3);

    // A reply nobody filled in carries status 2 in byte 16, so an unanswered request cannot be
    // mistaken for one that succeeded with status 0.
    CRepSysInfo unanswered;
    unanswered.infoType = 4;
    EXPECT_EQ(EncodeOf(unanswered).bytes, Header(0xB4, {{3, 0x58}, {8, 4}, {16, 2}}));
}

// For infoType 26 the encoder ignores the caller's body and sends the CRepFuncList text instead.
// That text has 21 characters and no terminating zero, so the message is 32 + 21 = 53 bytes long
// and offset 4 holds 21.
TEST(RepSysInfo, Type26CarriesTheFunctionList)
{
    const uint8_t other[2] = {9, 9};
    CRepSysInfo reply;
    reply.infoType = 26;
    reply.body = other; // replaced
    reply.bodyLength = 2;
    Encoded e = EncodeOf(reply);
    ASSERT_EQ(e.bytes.size(), 53u);
    EXPECT_EQ(AsText(e.bytes), "DefaultQuery:1:DQuery");
    EXPECT_EQ(getU32(e.bytes.data() + 4), 21u);
    EXPECT_EQ(e.bytes[16], 2) << "the module's status stays";
    // The second run guards against an encoder that changes the reply, for example by appending
    // the list again.
    EXPECT_EQ(EncodeOf(reply).bytes, e.bytes) << "encoding twice gives the same";

    // Encoded alone, the list yields just its text without a header, which is what lets it serve
    // as a body.
    CRepFuncList list;
    Encoded body = EncodeOf(list);
    EXPECT_EQ(std::string(body.bytes.begin(), body.bytes.end()), "DefaultQuery:1:DQuery");
}

TEST(RepMediaCapInfo, Layout)
{
    const uint8_t caps[8] = {};
    CRepMediaCapInfo reply;
    reply.subCommand = 7;
    reply.status = 0;
    reply.body = caps;
    reply.bodyLength = 8;
    // Unlike the other binary replies tested here, this one leaves byte 3 at zero, so 0x58 must
    // not be added to it.
    Bytes expected = Message(0x83, Bytes(8, 0));
    expected[9] = 7;
    EXPECT_EQ(EncodeOf(reply).bytes, expected);
    Decoded<CRepMediaCapInfo> back(expected);
    EXPECT_EQ(back.pdu.subCommand, 7);
    EXPECT_EQ(back.pdu.status, 0);
    EXPECT_EQ(back.pdu.bodyLength, 8);
}

// Types 1, 5 and 9 produce fixed texts, and the other types tried send no body at all. The table
// holds the texts without their terminator, which the loop adds.
TEST(RepUserAccount, BodiesByType)
{
    struct Row {
        int type;
        std::string text; // empty: no body
    } rows[] = {
        {1, "1:Create:Create&&2:Open:Open&&3:Read:Read&&4:Write:Write&&5:Close:Close"},
        {5, "1: Admin:1,2,3,4,5: Super&&2:User:1,2,3:Good Job"},
        {9, "1:Pelko:958:2:1,2,3,4,5:Test:1:0"},
        {2, ""},
        {0, ""},
    };
    for (const Row& row : rows) {
        CRepUserAccount reply;
        reply.type = row.type;
        Bytes body(row.text.begin(), row.text.end());
        // The terminating zero counts as part of the body, but a type without text must give
        // length 0 and not a lone zero byte.
        if (!row.text.empty())
            body.push_back(0);
        Bytes expected = Message(0xB5, body);
        expected[3] = 0x58;
        expected[8] = uint8_t(row.type);
        EXPECT_EQ(EncodeOf(reply).bytes, expected) << row.type;
    }
    CRepUserAccount users;
    users.type = 9;
    Encoded e = EncodeOf(users);
    EXPECT_EQ(e.bytes.size(), 65u);
    // The type 9 text has 32 characters plus its terminator, so the length is 33 and the whole
    // message 32 + 33 = 65 bytes.
    EXPECT_EQ(getU32(e.bytes.data() + 4), 33u);
}

TEST(RepChannelInfo, TextForType1Only)
{
    CRepChannelInfo reply;
    reply.type = 1;
    reply.subByte = 4;
    reply.channelNames = "Channel0&&Channel1";
    Bytes body = {'C', 'h', 'a', 'n', 'n', 'e', 'l', '0', '&', '&', 'C', 'h', 'a', 'n', 'n', 'e', 'l', '1', 0};
    Bytes expected = Message(0xB8, body);
    expected[3] = 0x58;
    expected[8] = 1;
    expected[16] = 4;
    Encoded e = EncodeOf(reply);
    EXPECT_EQ(e.bytes, expected);
    // Two names of 8 characters, the && between them and the final zero make 19.
    EXPECT_EQ(getU32(e.bytes.data() + 4), 19u);

    // The names are still set, so this shows that the type alone decides whether they are sent;
    // subByte goes out either way.
    reply.type = 0;
    EXPECT_EQ(EncodeOf(reply).bytes, Header(0xB8, {{3, 0x58}, {16, 4}}));

    // No zero ends this text, so a plain strlen would run past the buffer; the decoder has to stop
    // at the message end and report 2.
    Bytes unterminated = Message(0xB8, Bytes{'C', 'h'});
    Decoded<CRepChannelInfo> back(unterminated);
    EXPECT_EQ(back.pdu.channelNamesLength, 2) << "measured inside the message";
}

TEST(RepQueryConfig, Layout)
{
    const uint8_t body[7] = {'1', ':', 'A', 'u', 't', 'o', 0};
    CRepQueryConfig reply;
    reply.configType = 133;
    reply.byte17 = 1;
    reply.byte18 = 2;
    reply.byte24 = 3;
    reply.status = 0;
    reply.body = body;
    reply.bodyLength = 7;
    Bytes expected = Message(0xB3, Bytes(body, body + 7));
    expected[3] = 0x58;
    // Six bytes are copied without the terminator; offset 14 is zero already.
    std::memcpy(expected.data() + 8, "config", 6);
    expected[16] = 133;
    expected[17] = 1;
    expected[18] = 2;
    expected[24] = 3;
    EXPECT_EQ(EncodeOf(reply).bytes, expected);

    CRepQueryConfig unanswered;
    unanswered.configType = 1;
    // Here the default status 2 sits in byte 19, not in byte 16 as in CRepSysInfo, because byte 16
    // holds configType.
    Bytes none = Header(0xB3, {{3, 0x58}, {16, 1}, {19, 2}});
    std::memcpy(none.data() + 8, "config", 6);
    EXPECT_EQ(EncodeOf(unanswered).bytes, none);

    Decoded<CRepQueryConfig> back(expected);
    // 133 is above 127, so it would come back as -123 if the byte were read as signed.
    EXPECT_EQ(back.pdu.configType, 133);
    EXPECT_EQ(back.pdu.status, 0);
    EXPECT_EQ(back.pdu.bodyLength, 7);
}

TEST(ConfigBodies, CannedBuilders)
{
    CEthernetConfig ethernet;
    ethernet.mode = 1;
    std::string mac = CEthernetConfig::kSampleMac;
    // The sizes below rest on these 17 characters: mode 1 gives 9 + 17 + 6 = 32, and mode 0 gives
    // 33 + 17 + 22 = 72.
    ASSERT_EQ(mac.size(), 17u);
    Encoded one = EncodeOf(ethernet);
    EXPECT_EQ(std::string(one.bytes.begin(), one.bytes.end()), "eth0,0,1," + mac + "&&eth0");
    EXPECT_EQ(one.bytes.size(), 32u);
    ethernet.mode = 0;
    Encoded other = EncodeOf(ethernet);
    EXPECT_EQ(std::string(other.bytes.begin(), other.bytes.end()),
              "eth0::0.0.0.0::0.0.0.0::0.0.0.0::" + mac + "::balcance::Auto::Auto");
    EXPECT_EQ(other.bytes.size(), 72u);

    CNetConfig net;
    EXPECT_EQ(EncodeOf(net).bytes, Bytes(88, 0));
    CNewConfigSetting setting;
    EXPECT_EQ(EncodeOf(setting).bytes, Bytes(256, 0));
    CWorkSheetConfig sheet;
    EXPECT_EQ(EncodeOf(sheet).bytes, Bytes(1180, 0));
    EXPECT_EQ(sheet.Decode(nullptr, 0), 0);
}

TEST(ConnectionObjects, TextsBothWays)
{
    const std::string passive = "ParameterName:Orvex.Device.Network.ControlConnection.Passive\r\n";
    CRepAddConn add;
    add.transactionId = 12;
    std::strcpy(add.ip, "127.0.0.5");
    add.port = 37777;
    add.connectionId = 101;
    const std::string addText = "TransactionID:12\r\nMethod:AddObjectResponse\r\n" + passive +
                                "FaultCode:OK\r\nIP:127.0.0.5\r\nPort:37777\r\nConnectionID:101\r\n\r\n";
    EXPECT_EQ(EncodeOf(add).bytes, TextMessage(0xF4, addText));
    Decoded<CRepAddConn> addBack(TextMessage(0xF4, addText));
    EXPECT_STREQ(addBack.pdu.ip, "127.0.0.5");
    EXPECT_EQ(addBack.pdu.port, 37777);
    EXPECT_EQ(addBack.pdu.connectionId, 101);
    EXPECT_EQ(addBack.pdu.result, 0);

    // A full 31-character address still fits the text block.
    std::memset(add.ip, '9', 31);
    // The memset overwrote the earlier terminator, so the last byte of the 32-byte field has to be
    // set again.
    add.ip[31] = 0;
    // The smallest int gives the longest decimal text, 11 characters. With three of them and the
    // full address the text has 211 characters, which leaves room for the header within 256. It is
    // written as a subtraction because 2147483648 does not fit an int.
    add.transactionId = -2147483647 - 1;
    add.connectionId = -2147483647 - 1;
    add.port = -2147483647 - 1;
    Encoded wide = EncodeOf(add);
    EXPECT_LE(wide.bytes.size(), 256u);
    Decoded<CRepAddConn> wideBack(wide.bytes);
    EXPECT_EQ(std::string(wideBack.pdu.ip), std::string(31, '9'));

    // 32 characters leave no room for the terminator, so the field stays empty instead of being
    // cut, and the Port line after it is still read.
    Decoded<CRepAddConn> tooLong(TextMessage(0xF4, "IP:" + std::string(32, '1') + "\r\nPort:1\r\n\r\n"));
    EXPECT_STREQ(tooLong.pdu.ip, "") << "a value longer than the field counts as missing";
    EXPECT_EQ(tooLong.pdu.port, 1);

    CRepDelConn del;
    del.transactionId = 13;
    // Result 2 goes out as the word Error, and this reply has no ConnectionID line.
    del.result = 2;
    EXPECT_EQ(EncodeOf(del).bytes, TextMessage(0xF4, "TransactionID:13\r\nMethod:DeleteObjectResponse\r\n" + passive +
                                                         "FaultCode:Error\r\n\r\n"));

    CReqAddConn addReq;
    addReq.transactionId = 1;
    addReq.connectProtocol = 2;
    const std::string addReqText =
        "TransactionID:1\r\nMethod:AddObject\r\n" + passive + "ConnectProtocol:2\r\n\r\n";
    EXPECT_EQ(EncodeOf(addReq).bytes, TextMessage(0xF4, addReqText));
    Decoded<CReqAddConn> addReqBack(TextMessage(0xF4, addReqText));
    EXPECT_EQ(addReqBack.pdu.transactionId, 1);
    EXPECT_EQ(addReqBack.pdu.connectProtocol, 2);

    CReqDelConn delReq;
    delReq.transactionId = 3;
    delReq.connectionId = 101;
    const std::string delReqText = "TransactionID:3\r\nMethod:DeleteObject\r\n" + passive + "ConnectionID:101\r\n\r\n";
    EXPECT_EQ(EncodeOf(delReq).bytes, TextMessage(0xF4, delReqText));
    Decoded<CReqDelConn> delReqBack(TextMessage(0xF4, delReqText));
    EXPECT_EQ(delReqBack.pdu.connectionId, 101);
}

TEST(RepDiscovery, BytesFollowTheReplyTableAndDecodeBack)
{
    CRepDiscovery reply;
    const uint8_t address[] = {192, 168, 1, 10};
    // The four bytes are copied as they stand, so the field keeps the order of the message
    // whatever the byte order of the machine.
    std::memcpy(&reply.address, address, 4);
    reply.port = 37778;
    Encoded e = EncodeOf(reply);
    ASSERT_FALSE(e.null);
    Bytes expected(147, 0);
    const uint8_t head[] = {0xB3, 0x01, 0x1B, 0x00, 88, 0, 0, 0, 'c', 'o', 'n', 'f', 'i', 'g', 0};
    std::memcpy(expected.data(), head, sizeof head);
    expected[16] = 0x02;
    const uint8_t addresses[] = {192, 168, 1, 10, 255, 255, 255, 0, 10, 1, 1, 1};
    std::memcpy(expected.data() + 56, addresses, sizeof addresses);
    expected[94] = 80;
    // The port is stored low byte first: 37778 is 0x9392, giving 0x92 at offset 98 and 0x93 at 99.
    expected[98] = 37778 & 0xFF;
    expected[99] = 37778 >> 8;
    const char text[] = "BC-30-5B-B4-A9-CFIPC-XXX05";
    // sizeof includes the terminator, so 27 bytes land at offsets 119 to 145.
    std::memcpy(expected.data() + 119, text, sizeof text);
    EXPECT_EQ(e.bytes, expected);

    Decoded<CRepDiscovery> back(e.bytes);
    EXPECT_EQ(back.pdu.address, reply.address);
    EXPECT_EQ(back.pdu.port, 37778);
    // The address occupies bytes 56 to 59, so a cut at 58 leaves half of it. The decoder must drop
    // it whole, and the port at 98 is gone too.
    Decoded<CRepDiscovery> cut(Bytes(e.bytes.begin(), e.bytes.begin() + 58));
    EXPECT_EQ(cut.pdu.address, 0u) << "an address that does not fit reads as 0";
    EXPECT_EQ(cut.pdu.port, 0);
}
