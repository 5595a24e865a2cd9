/*
 * Checks the messages that start, steer and carry live and recorded video, in the binary form and
 * in the text forms. One CReqRealPlay covers three forms: binary fields under command 0x11, a text
 * body under the same command, and a key list under 0xF4. Hand-built messages go through Decoded
 * to check how fields are read, and EncodeOf is compared with exact bytes or texts. Many cases pin
 * what a decoder must ignore: fields that are too short, too long, or not meant for the chosen
 * transport or command.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "PduTestUtil.h"
#include "protocol/messages/AllMessages.h"

namespace {

// Builds a binary 0x11 request of the given total size. Bytes 8 to 23, the first 16 channel map
// entries, are all 1, bytes 24 and 25 hold recognisable option values, and byte 26 is the
// transport. Sizes above 32 leave the rest zero for the test to fill.
Bytes RealPlayBinary(size_t size, uint8_t transport)
{
    Bytes m = Header(0x11, {{24, 0xAA}, {25, 0xBB}, {26, transport}}, size);
    for (int i = 8; i < 24; ++i)
        m[size_t(i)] = 1;
    return m;
}

} // namespace

// The channel map lies in two pieces, with the option bytes between them: entries 0 to 15 at
// offsets 8 to 23 and entries 16 to 31 at offsets 32 to 47. A 32-byte message ends before the
// second piece, so those entries must read as 0.
TEST(ReqRealPlay, BinaryChannelMapByLength)
{
    Decoded<CReqRealPlay> small(RealPlayBinary(32, 0));
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(small.pdu.channelMap[i], 1) << i;
    for (int i = 16; i < 32; ++i)
        EXPECT_EQ(small.pdu.channelMap[i], 0) << i;
    EXPECT_EQ(small.pdu.transport, 0);
    EXPECT_EQ(small.pdu.optionBytes[0], 0xAA);
    EXPECT_EQ(small.pdu.optionBytes[1], 0xBB);

    Bytes wide = RealPlayBinary(48, 0);
    // Offset 32 is entry 16 and offset 47 is entry 31, the two ends of the second piece.
    wide[32] = 1;
    wide[47] = 2;
    Decoded<CReqRealPlay> big(wide);
    EXPECT_EQ(big.pdu.channelMap[16], 1);
    EXPECT_EQ(big.pdu.channelMap[31], 2);
}

TEST(ReqRealPlay, BinaryUdpFieldsNeed72Bytes)
{
    Bytes at48 = RealPlayBinary(48, 1);
    // Offsets 38 and 39 would be channel and start in a 72-byte message. They exist here too, but
    // at 48 bytes they belong to the channel map, so the values 5 and 1 must not show up in those
    // fields.
    at48[38] = 5;
    at48[39] = 1;
    Decoded<CReqRealPlay> short48(at48);
    EXPECT_EQ(short48.pdu.transport, 1);
    EXPECT_EQ(short48.pdu.channel, 0);
    EXPECT_EQ(short48.pdu.start, 0);
    EXPECT_EQ(short48.pdu.peerIp[0], 0);
    EXPECT_EQ(short48.pdu.peerPort, 0);

    Bytes at72 = RealPlayBinary(72, 1);
    // The order is four address bytes, the port low byte first (0x91, 0x93 is 0x9391, or 37777),
    // channel, start and stream. The channel byte is signed, so 0xFE reads as -2, and a start byte
    // of 7 becomes 1.
    const uint8_t fields[] = {0xC0, 0xA8, 0x01, 0x0A, 0x91, 0x93, 0xFE, 7, 1};
    std::memcpy(at72.data() + 32, fields, sizeof fields);
    Decoded<CReqRealPlay> udp(at72);
    EXPECT_STREQ(udp.pdu.peerIp, "192.168.1.10");
    EXPECT_EQ(udp.pdu.peerPort, 37777);
    EXPECT_EQ(udp.pdu.channel, -2);
    EXPECT_EQ(udp.pdu.start, 1);
    EXPECT_EQ(udp.pdu.stream, 1);
    EXPECT_EQ(udp.pdu.channelMap[16], 0xC0) << "bytes 32-47 are channel map entries 16-31 too";

    // Only the transport changes. The address bytes are still in the message, so the empty result
    // shows that they are skipped on purpose, while channel is still read.
    at72[26] = 2;
    Decoded<CReqRealPlay> multicast(at72);
    EXPECT_EQ(multicast.pdu.channel, -2);
    EXPECT_EQ(multicast.pdu.peerIp[0], 0) << "multicast carries no peer address";
    EXPECT_EQ(multicast.pdu.peerPort, 0);
}

// The Protocol word is matched without regard to case, and an unknown word such as carrier falls
// back to 0. The ip and port lines count only for udp. Operate:5 gives start 1, as a non-zero
// value just means on.
TEST(ReqRealPlay, BodyText)
{
    struct Row {
        std::string text;
        int transport;
        const char* ip;
        int port;
    } rows[] = {
        {"ChannelName:3\r\nStream:1\r\nOperate:5\r\nProtocol:tcp\r\n\r\n", 0, "", 0},
        {"ChannelName:3\r\nStream:1\r\nOperate:5\r\nProtocol:UDP\r\nip:10.0.0.1\r\nport:5000\r\n\r\n", 1,
         "10.0.0.1", 5000},
        {"ChannelName:3\r\nStream:1\r\nOperate:5\r\nProtocol:multicast\r\n\r\n", 2, "", 0},
        {"ChannelName:3\r\nStream:1\r\nOperate:5\r\nProtocol:carrier\r\nip:10.0.0.1\r\nport:5000\r\n\r\n", 0, "",
         0},
        // a 32-character address does not fit the 32-byte field: missing
        {"ChannelName:3\r\nStream:1\r\nOperate:5\r\nProtocol:udp\r\nip:" + std::string(32, '1') +
             "\r\nport:5000\r\n\r\n",
         1, "", 5000},
        {"ChannelName:3\r\nStream:1\r\nOperate:5\r\nProtocol:udp\r\nip:" + std::string(31, '1') +
             "\r\nport:5000\r\n\r\n",
         1, "1111111111111111111111111111111", 5000},
    };
    for (const Row& row : rows) {
        Decoded<CReqRealPlay> d(TextMessage(0x11, row.text));
        EXPECT_EQ(d.pdu.channel, 3) << row.text;
        EXPECT_EQ(d.pdu.stream, 1);
        EXPECT_EQ(d.pdu.start, 1);
        EXPECT_EQ(d.pdu.transport, row.transport) << row.text;
        EXPECT_STREQ(d.pdu.peerIp, row.ip) << row.text;
        EXPECT_EQ(d.pdu.peerPort, row.port) << row.text;
    }
}

TEST(ReqRealPlay, BodyTextOfAHeaderOnlyMessageReadsNothingBeyondIt)
{
    // Header bytes 28 and 29 are CR LF: the text form, with an empty text.
    Decoded<CReqRealPlay> d(Header(0x11, {{8, 1}, {28, '\r'}, {29, '\n'}}));
    // Byte 8 was set to 1, so a channelMap[0] of 0 proves that the message was not read as the
    // binary form.
    EXPECT_EQ(d.pdu.channel, 0);
    EXPECT_EQ(d.pdu.channelMap[0], 0);
}

// Key names are case-sensitive here: State instead of state leaves start at 0. A missing
// connectprotocol means 0, and then IP and Port are ignored. The value 258 is cut to its low byte,
// 258 - 256 = 2, which selects multicast and so drops the address as well.
TEST(ReqRealPlay, MonitorText)
{
    const std::string head = "TransactionID:11\r\nMethod:GetParameterNames\r\n"
                             "ParameterName:Orvex.Device.Network.Monitor.General\r\n";
    struct Row {
        std::string keys;
        int channel;
        int start;
        int transport;
        const char* ip;
        int port;
    } rows[] = {
        {"channel:4\r\nstate:1\r\nConnectionID:2\r\nstream:1\r\nconnectprotocol:0\r\n", 4, 1, 0, "", 0},
        {"channel:4\r\nstate:7\r\nConnectionID:2\r\nstream:1\r\nconnectprotocol:1\r\nIP:1.2.3.4\r\nPort:99\r\n", 4,
         1, 1, "1.2.3.4", 99},
        {"channel:4\r\nstate:1\r\nConnectionID:2\r\nstream:1\r\nIP:1.2.3.4\r\nPort:99\r\n", 4, 1, 0, "", 0},
        {"channel:4\r\nState:1\r\nConnectionID:2\r\nstream:1\r\n", 4, 0, 0, "", 0},
        {"channel:4\r\nstate:1\r\nConnectionID:2\r\nstream:1\r\nconnectprotocol:258\r\nIP:1.2.3.4\r\n", 4, 1, 2, "",
         0},
        // 63 characters are read, 64 are missing
        {"channel:" + std::string(62, '0') + "9\r\nstate:1\r\n", 9, 1, 0, "", 0},
        {"channel:" + std::string(63, '0') + "9\r\nstate:1\r\n", 0, 1, 0, "", 0},
    };
    for (const Row& row : rows) {
        Decoded<CReqRealPlay> d(TextMessage(0xF4, head + row.keys + "\r\n"));
        EXPECT_EQ(d.pdu.transactionId, 11) << row.keys;
        EXPECT_EQ(d.pdu.channel, row.channel) << row.keys;
        EXPECT_EQ(d.pdu.start, row.start) << row.keys;
        EXPECT_EQ(d.pdu.transport, row.transport) << row.keys;
        EXPECT_STREQ(d.pdu.peerIp, row.ip) << row.keys;
        EXPECT_EQ(d.pdu.peerPort, row.port) << row.keys;
    }
}

TEST(ReqRealPlay, ClientEncodesEveryForm)
{
    CReqRealPlay tcp;
    tcp.channelMap[0] = 1;
    tcp.channelMap[3] = 1;
    // Map entries go to offset 8 plus their index, so entry 3 lands at 11, and 32 bytes are enough
    // while the upper 16 entries are zero.
    EXPECT_EQ(EncodeOf(tcp).bytes, Header(0x11, {{8, 1}, {11, 1}}));

    CReqRealPlay wide;
    // Entry 20 belongs to the second piece, at offset 32 + 20 - 16 = 36, which makes the message
    // grow to 48 bytes.
    wide.channelMap[20] = 1;
    EXPECT_EQ(EncodeOf(wide).bytes, Header(0x11, {{36, 1}}, 48));

    // This object is reused to the end of the test with only form and transport changed, so the
    // order of the steps matters. The address stays set throughout, which shows that multicast and
    // tcp leave it out.
    CReqRealPlay udp;
    udp.transport = 1;
    udp.channel = 2;
    udp.start = 1;
    udp.stream = 1;
    std::strcpy(udp.peerIp, "192.168.1.10");
    udp.peerPort = 37777;
    EXPECT_EQ(EncodeOf(udp).bytes,
              Header(0x11, {{26, 1}, {32, 0xC0}, {33, 0xA8}, {34, 1}, {35, 10}, {36, 0x91}, {37, 0x93}, {38, 2},
                            {39, 1}, {40, 1}},
                     72));

    udp.form = CReqRealPlay::FORM_BODY_TEXT;
    EXPECT_EQ(EncodeOf(udp).bytes,
              TextMessage(0x11, "ChannelName:2\r\nStream:1\r\nOperate:1\r\nProtocol:udp\r\nip:192.168.1.10\r\n"
                                "port:37777\r\n\r\n"));
    udp.transport = 2;
    EXPECT_EQ(EncodeOf(udp).bytes,
              TextMessage(0x11, "ChannelName:2\r\nStream:1\r\nOperate:1\r\nProtocol:multicast\r\n\r\n"));
    udp.transport = 0;
    EXPECT_EQ(EncodeOf(udp).bytes, TextMessage(0x11, "ChannelName:2\r\nStream:1\r\nOperate:1\r\nProtocol:tcp\r\n\r\n"));

    udp.form = CReqRealPlay::FORM_TEXT;
    udp.transactionId = 11;
    udp.connectionId = 3;
    const std::string head = "TransactionID:11\r\nMethod:GetParameterNames\r\n"
                             "ParameterName:Orvex.Device.Network.Monitor.General\r\n"
                             "channel:2\r\nstate:1\r\nConnectionID:3\r\nstream:1\r\n";
    // The transport is still 0 from the tcp step, so no IP and Port lines follow; setting it to 1
    // adds them.
    EXPECT_EQ(EncodeOf(udp).bytes, TextMessage(0xF4, head + "connectprotocol:0\r\n\r\n"));
    udp.transport = 1;
    EXPECT_EQ(EncodeOf(udp).bytes,
              TextMessage(0xF4, head + "connectprotocol:1\r\nIP:192.168.1.10\r\nPort:37777\r\n\r\n"));
}

TEST(ReqRealPlay, EncodedTextsDecodeBack)
{
    for (uint8_t form : {CReqRealPlay::FORM_BINARY, CReqRealPlay::FORM_BODY_TEXT, CReqRealPlay::FORM_TEXT}) {
        CReqRealPlay out;
        out.form = form;
        // In all three forms it is udp that carries the peer address and port, so with another
        // transport the last two checks would fail.
        out.transport = 1;
        out.channel = 5;
        out.start = 1;
        out.stream = 1;
        std::strcpy(out.peerIp, "10.1.2.3");
        out.peerPort = 6000;
        Decoded<CReqRealPlay> in(EncodeOf(out).bytes);
        // The cast makes a failure print the form as a number, as a uint8_t would be streamed as a
        // character.
        EXPECT_EQ(in.pdu.transport, 1) << int(form);
        EXPECT_EQ(in.pdu.channel, 5) << int(form);
        EXPECT_EQ(in.pdu.start, 1) << int(form);
        EXPECT_STREQ(in.pdu.peerIp, "10.1.2.3") << int(form);
        EXPECT_EQ(in.pdu.peerPort, 6000) << int(form);
    }
}

TEST(RepRealPlay, OnlyFromVersion6)
{
    CRepRealPlay reply;
    reply.transactionId = 4;
    reply.version = 5;
    // Below version 6 the encoder yields no message at all, so a caller has to expect a null
    // result and not an empty text.
    EXPECT_TRUE(EncodeOf(reply).null);
    reply.version = 6;
    EXPECT_EQ(EncodeOf(reply).bytes,
              TextMessage(0xF4, "TransactionID:4\r\nMethod:GetParameterNamesResponse\r\n"
                                "ParameterName:Orvex.Device.Network.Monitor.General\r\nFaultCode:OK\r\n\r\n"));
    reply.result = 1;
    EXPECT_NE(AsText(EncodeOf(reply).bytes).find("FaultCode:OK_Restart\r\n"), std::string::npos);
    // Results other than 0 and 1 share the word Error, so the exact number is lost on the way.
    reply.result = 7;
    EXPECT_NE(AsText(EncodeOf(reply).bytes).find("FaultCode:Error\r\n"), std::string::npos);
}

// The reverse of the encoding: OK is 0, OK_Restart in any case is 1, and another word such as Bad
// is 2. Four reply types run through the same rows, so their readings have to stay in step.
TEST(TextReplies, FaultCodeWordsReadBack)
{
    struct Row {
        const char* word;
        int32_t result;
    } rows[] = {{"OK", 0}, {"ok_restart", 1}, {"OK_Restart", 1}, {"Bad", 2}};
    for (const Row& row : rows) {
        const std::string text = std::string("TransactionID:8\r\nFaultCode:") + row.word + "\r\n\r\n";
        Decoded<CRepRealPlay> realPlay(TextMessage(0xF4, text));
        Decoded<CRepSeekPlay> seek(TextMessage(0xF4, text));
        Decoded<CRepPausePlay> pause(TextMessage(0xF4, text));
        Decoded<CRepDelConn> del(TextMessage(0xF4, text));
        EXPECT_EQ(realPlay.pdu.result, row.result) << row.word;
        EXPECT_EQ(seek.pdu.result, row.result) << row.word;
        EXPECT_EQ(pause.pdu.result, row.result) << row.word;
        EXPECT_EQ(del.pdu.result, row.result) << row.word;
        EXPECT_EQ(realPlay.pdu.transactionId, 8);
    }
    // The parameter name tells which command is answered. It is compared without regard to case,
    // and its Download ending sets both mode and download.
    Decoded<CRepPlayBack> playBack(TextMessage(0xF4, "TransactionID:8\r\nFaultCode:OK\r\n"
                                                     "ParameterName:orvex.device.network.playback.DOWNLOAD\r\n\r\n"));
    EXPECT_EQ(playBack.pdu.mode, 1);
    EXPECT_EQ(playBack.pdu.download, 1);
}

TEST(RepRealPlayData, EncodesExactlyHeaderAndData)
{
    const uint8_t frame[5] = {'Q', 'V', 'A', 'V', 0xFD};
    CRepRealPlayData data;
    // The channel has one byte at offset 8, so 0x103 is cut to 3, and decoding gives back 3 and
    // not 259.
    data.channel = 0x103;
    data.data = frame;
    data.length = 5;
    Bytes expected = Message(0xBC, Bytes(frame, frame + 5));
    expected[8] = 0x03;
    EXPECT_EQ(EncodeOf(data).bytes, expected);

    Decoded<CRepRealPlayData> back(expected);
    EXPECT_EQ(back.pdu.channel, 3);
    ASSERT_EQ(back.pdu.length, 5);
    EXPECT_EQ(std::memcmp(back.pdu.data, frame, 5), 0);

    CRepRealPlayData empty;
    EXPECT_EQ(EncodeOf(empty).bytes, Header(0xBC, {}));
    // A length with a null data pointer must make the encoder refuse, since copying 10 bytes would
    // read through null; length 0 with null data is a valid empty message.
    CRepRealPlayData broken;
    broken.length = 10; // no data behind it
    EXPECT_TRUE(EncodeOf(broken).null);
}

TEST(ReqPlayBack, Binary)
{
    // 0xC2 channel byte 3, 2012-03-04 05:06:07, drive 2, cluster 0x01020304, type byte 1,
    // hint 9, IsTime 1 with the packed end time 87 51 C8 30.
    Bytes m = Header(0xC2, {{8, 3},   {9, 0xDC},  {10, 0x07}, {11, 3},  {12, 4},  {13, 5},    {14, 6},
                            {15, 7},  {16, 2},    {17, 4},    {18, 3},  {19, 2},  {20, 1},    {21, 1},
                            {22, 9},  {27, 1},    {28, 0x87}, {29, 0x51}, {30, 0xC8}, {31, 0x30}});
    Decoded<CReqPlayBack> d(m);
    EXPECT_EQ(d.pdu.mode, 1);
    EXPECT_EQ(d.pdu.download, 0);
    // The message counts channels from 1 and the field from 0, so byte 3 becomes 2.
    EXPECT_EQ(d.pdu.channel, 2);
    EXPECT_EQ(d.pdu.startTime.year, 2012);
    EXPECT_EQ(d.pdu.startTime.second, 7);
    EXPECT_EQ(d.pdu.driveNo, 2u);
    EXPECT_EQ(d.pdu.clusterNo, 0x01020304u);
    // The type byte is mapped, not copied: 1 gives 4 here, and 2 gives 0 in the download case
    // below.
    EXPECT_EQ(d.pdu.type, 4);
    EXPECT_EQ(d.pdu.hint, 9);
    EXPECT_EQ(d.pdu.isTime, 1);
    // Read low byte first, the packed time is 0x30C85187. From the bottom up, 6 bits are the
    // second (7), 6 the minute (6), 5 the hour (5), 5 the day (4), 4 the month (3), and the top 6
    // are the year since 2000 (12).
    EXPECT_EQ(d.pdu.endTime.year, 2012);
    EXPECT_EQ(d.pdu.endTime.month, 3);
    EXPECT_EQ(d.pdu.endTime.day, 4);
    EXPECT_EQ(d.pdu.endTime.hour, 5);
    EXPECT_EQ(d.pdu.endTime.minute, 6);
    EXPECT_EQ(d.pdu.endTime.second, 7);

    m[0] = 0xCB;
    m[21] = 2;
    // The packed bytes stay in place, so a zero end time shows that IsTime must be exactly 1, not
    // just non-zero.
    m[27] = 2;
    Decoded<CReqPlayBack> download(m);
    EXPECT_EQ(download.pdu.download, 1);
    EXPECT_EQ(download.pdu.type, 0);
    EXPECT_EQ(download.pdu.endTime.year, 0) << "end time only when IsTime is 1";

    // A stop takes only the channel from the message. Byte 9 is filled to show that it is not read
    // as part of a start year.
    Decoded<CReqPlayBack> stop(Header(0xC9, {{8, 1}, {9, 0xDC}}));
    EXPECT_EQ(stop.pdu.mode, 0);
    EXPECT_EQ(stop.pdu.channel, 0);
    EXPECT_EQ(stop.pdu.startTime.year, 0);
}

// The ParameterName decides which keys are read: General and Download start a playback, Stop takes
// few keys, and without a name the channel is not read either. Type is taken as it stands here,
// without the mapping of the binary form.
TEST(ReqPlayBack, Text)
{
    const std::string general = "TransactionID:3\r\nMethod:GetParameterNames\r\n"
                                "ParameterName:Orvex.Device.Network.PlayBack.General\r\n"
                                "channel:1\r\nConnectionID:6\r\nStartTime:2012&1&2\r\nEndTime:2012&3&4&5&6&7\r\n"
                                "DriveNo:2\r\nClusterNo:77\r\nHint:1\r\nType:4\r\nIsTime:1\r\n\r\n";
    Decoded<CReqPlayBack> d(TextMessage(0xF4, general));
    EXPECT_EQ(d.pdu.mode, 1);
    EXPECT_EQ(d.pdu.download, 0);
    EXPECT_EQ(d.pdu.channel, 0);
    EXPECT_EQ(d.pdu.connectionId, 6);
    EXPECT_EQ(d.pdu.startTime.year, 2012);
    EXPECT_EQ(d.pdu.startTime.day, 2);
    EXPECT_EQ(d.pdu.startTime.hour, 0) << "numbers the text does not supply stay";
    EXPECT_EQ(d.pdu.endTime.hour, 5);
    EXPECT_EQ(d.pdu.endTime.minute, 6);
    EXPECT_EQ(d.pdu.clusterNo, 77u);
    EXPECT_EQ(d.pdu.type, 4);
    EXPECT_EQ(d.pdu.isTime, 1);

    // Subtracting 1 from the smallest int is undefined for signed numbers in C++, so the
    // conversion has to wrap to 2147483647 in a defined way.
    Decoded<CReqPlayBack> download(TextMessage(0xF4, "ParameterName:orvex.device.network.playback.download\r\n"
                                                     "channel:-2147483648\r\n\r\n"));
    EXPECT_EQ(download.pdu.download, 1);
    EXPECT_EQ(download.pdu.channel, 2147483647) << "one-based channel wraps without overflow";

    Decoded<CReqPlayBack> stop(TextMessage(0xF4, "ParameterName:Orvex.Device.Network.PlayBack.Stop\r\n"
                                                 "channel:4\r\nConnectionID:2\r\nDriveNo:9\r\n\r\n"));
    EXPECT_EQ(stop.pdu.mode, 0);
    EXPECT_EQ(stop.pdu.channel, 3);
    EXPECT_EQ(stop.pdu.driveNo, 0u) << "stop reads only channel and ConnectionID";

    Decoded<CReqPlayBack> nameless(TextMessage(0xF4, "TransactionID:3\r\nchannel:4\r\n\r\n"));
    EXPECT_EQ(nameless.pdu.transactionId, 3);
    // Had the channel line been read, this would be 3.
    EXPECT_EQ(nameless.pdu.channel, 0);
}

TEST(ReqSeekPlay, BinaryAndText)
{
    // With bytes 16 to 19 all 0xFF there is no time offset, so the length is taken from byte 9 on
    // and offsetType is 1. Otherwise, as in byTime, the value at 16 wins and byte 9 is ignored.
    Decoded<CReqSeekPlay> byLength(Header(0xCA, {{8, 2}, {9, 0x10}, {16, 0xFF}, {17, 0xFF}, {18, 0xFF}, {19, 0xFF}}));
    EXPECT_EQ(byLength.pdu.channel, 1);
    EXPECT_EQ(byLength.pdu.offsetType, 1);
    EXPECT_EQ(byLength.pdu.length, 16);
    Decoded<CReqSeekPlay> byTime(Header(0xCA, {{8, 1}, {9, 0x10}, {16, 0x20}}));
    EXPECT_EQ(byTime.pdu.offsetType, 0);
    EXPECT_EQ(byTime.pdu.length, 0x20);
    Decoded<CReqSeekPlay> text(TextMessage(0xF4, "TransactionID:2\r\nchannel:3\r\nConnectionID:1\r\n"
                                                 "OffsetType:1\r\nLength:500\r\n\r\n"));
    EXPECT_EQ(text.pdu.channel, 2);
    EXPECT_EQ(text.pdu.offsetType, 1);
    EXPECT_EQ(text.pdu.length, 500);
}

TEST(ReqPausePlay, BinaryAndText)
{
    // Byte 1 asks for a pause while the field says run, so the sense is inverted: 1 gives run 0.
    // The text key Pause works the same way, and Pause:0 gives run 1.
    Decoded<CReqPausePlay> pause(Header(0xCC, {{1, 1}, {8, 3}}));
    EXPECT_EQ(pause.pdu.channel, 2);
    EXPECT_EQ(pause.pdu.run, 0);
    Decoded<CReqPausePlay> run(Header(0xCC, {{8, 3}}));
    EXPECT_EQ(run.pdu.run, 1);
    Decoded<CReqPausePlay> text(TextMessage(0xF4, "channel:1\r\nConnectionID:1\r\nPause:0\r\n\r\n"));
    EXPECT_EQ(text.pdu.channel, 0);
    EXPECT_EQ(text.pdu.run, 1);
}

TEST(RepPlayBackData, EndMarkerAndData)
{
    Decoded<CRepPlayBackData> end(Header(0xBB, {{8, 2}, {15, 0x12}}));
    EXPECT_EQ(end.pdu.endFlag, 1);
    EXPECT_EQ(end.pdu.data, nullptr);
    // A message without data is not the end of the stream by itself; it takes the marker in byte
    // 15 to set endFlag.
    Decoded<CRepPlayBackData> empty(Header(0xBB, {{8, 2}}));
    EXPECT_EQ(empty.pdu.endFlag, 0);
    EXPECT_EQ(empty.pdu.length, 0);
    Decoded<CRepPlayBackData> data(Message(0xBB, Bytes{1, 2, 3}));
    EXPECT_EQ(data.pdu.endFlag, 0);
    EXPECT_EQ(data.pdu.length, 3);
}
