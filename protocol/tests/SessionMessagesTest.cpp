/*
 * Pins the wire layout of the login, logout, sub-login and keep-alive messages. Tests fill an
 * object and compare its encoded bytes with a hand-built message, or decode such a message and
 * check the fields; several do both. The helpers write the command and body length into a 32-byte
 * header and leave unlisted bytes zero, so comparing whole messages also catches a stray byte.
 * Session ids go lowest byte first, so 258 appears as 2, 1.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "PduTestUtil.h"
#include "protocol/messages/AllMessages.h"

// A full 16-byte field has no NUL, so strnlen stops the scan at the field's size.
static std::string Field(const char* field, size_t size = 16) { return std::string(field, strnlen(field, size)); }

// Name and password lie back to back in bytes 8 to 15 and 16 to 23 with no NUL between them, so
// decoding must stop after eight characters. Byte 27 holds 5 here but the flag decodes to 1: the
// value is reduced to set or not set.
TEST(ReqLogin, HeaderFormTakesEightCharactersEach)
{
    Bytes m = Header(0xA0, {{27, 5}});
    std::memcpy(m.data() + 8, "admin123", 8);
    std::memcpy(m.data() + 16, "secret12", 8);
    Decoded<CReqLogin> d(m);
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(Field(d.pdu.userName), "admin123");
    EXPECT_EQ(Field(d.pdu.password), "secret12");
    EXPECT_EQ(d.pdu.flag, 1);
    for (int i = 8; i < 16; ++i) {
        EXPECT_EQ(d.pdu.userName[i], 0);
        EXPECT_EQ(d.pdu.password[i], 0);
    }
}

// The first "&&" separates name and password, blanks around either are dropped, and each is cut to
// 16 characters: the twenty letters a to t leave a to p. Without a delimiter the whole body is the
// name and the password is empty. The flag stays 0 in this form.
TEST(ReqLogin, BodyForms)
{
    struct Row {
        std::string body;
        std::string user;
        std::string password;
        bool userHasNul;
    } rows[] = {
        {"admin&&pw", "admin", "pw", true},
        {" admin && pw ", "admin", "pw", true},
        {"onlyuser", "onlyuser", "", true},
        {"abcdefghijklmnopqrst&&x", "abcdefghijklmnop", "x", false},
        {"abcdefghijklmnop&&0123456789abcdefXYZ", "abcdefghijklmnop", "0123456789abcdef", false},
        {"&&pw", "", "pw", true},
    };
    for (const Row& row : rows) {
        Decoded<CReqLogin> d(TextMessage(0xA0, row.body));
        EXPECT_EQ(Field(d.pdu.userName), row.user) << row.body;
        EXPECT_EQ(Field(d.pdu.password), row.password) << row.body;
        EXPECT_EQ(d.pdu.flag, 0);
    }
}

TEST(ReqLogin, LongBodyIsCutToItsWorkBuffer)
{
    // 1023 bytes of text are read; the password starts beyond byte 1023 and is lost.
    std::string body(1021, 'u');
    // The delimiter fills bytes 1021 and 1022, the last two that are read, so the name still ends
    // correctly and only the password comes out empty.
    body += "&&secret";
    Decoded<CReqLogin> d(TextMessage(0xA0, body));
    EXPECT_EQ(Field(d.pdu.userName), std::string(16, 'u'));
    EXPECT_EQ(Field(d.pdu.password), "");
    // 1013 letters, 2 for the delimiter and 8 for the password make exactly 1023, the longest text
    // that survives whole.
    std::string fits(1013, 'v');
    fits += "&&12345678";
    ASSERT_EQ(fits.size(), 1023u);
    Decoded<CReqLogin> e(TextMessage(0xA0, fits));
    EXPECT_EQ(Field(e.pdu.password), "12345678");
}

// On encoding, bodyForm selects the text message; without it the fields go into the header and the
// flag into byte 27.
TEST(ReqLogin, ClientEncodesBothForms)
{
    CReqLogin header;
    std::memcpy(header.userName, "admin", 5);
    std::memcpy(header.password, "12345", 5);
    header.flag = 1;
    Bytes expected = Header(0xA0, {{27, 1}});
    std::memcpy(expected.data() + 8, "admin", 5);
    std::memcpy(expected.data() + 16, "12345", 5);
    EXPECT_EQ(EncodeOf(header).bytes, expected);

    CReqLogin body;
    std::memcpy(body.userName, "0123456789abcdef", 16); // full field, no NUL
    std::memcpy(body.password, "pw", 2);
    body.bodyForm = true;
    // The name fills its field without a NUL, so the encoder must stop at 16 characters or bytes
    // of the next member would land before the "&&".
    Bytes expectedBody = TextMessage(0xA0, "0123456789abcdef&&pw");
    EXPECT_EQ(EncodeOf(body).bytes, expectedBody);

    Decoded<CReqLogin> back(expectedBody);
    EXPECT_EQ(Field(back.pdu.userName), "0123456789abcdef");
    EXPECT_EQ(Field(back.pdu.password), "pw");
}

// The version keeps its default here and byte 3 comes out as 0x50; version 6 in the next test
// gives 0x60, so the version sits in the upper half of that byte.
TEST(RepLogin, ServerReplyGoldenBytes)
{
    CRepLogin reply;
    reply.result = 1;
    reply.channelCount = 16;
    reply.sessionId = 258;
    Bytes expected(32, 0);
    expected[0] = 0xB0;
    expected[3] = 0x50;
    expected[10] = 16;
    expected[16] = 0x02;
    expected[17] = 0x01;
    Encoded e = EncodeOf(reply);
    ASSERT_FALSE(e.null);
    EXPECT_EQ(e.bytes, expected);
}

TEST(RepLogin, EveryFieldHasItsByte)
{
    CRepLogin reply;
    reply.result = 0;
    reply.detailCode = 3;
    reply.firstOption = 0x12;
    reply.version = 6;
    reply.furtherOption = 0x34;
    reply.channelCount = 300;
    reply.sessionId = 0x01020304;
    reply.firstFlag = 1;
    reply.secondFlag = 1;
    reply.thirdFlag = 1;
    reply.lastOption = 0x56;
    // The channel count has a single byte on the wire, so 300 is sent as 300 - 256 = 44 and
    // decodes as 44. Counts above 255 do not survive the round trip.
    Bytes expected = Header(0xB0, {{1, 1}, {3, 0x60}, {8, 1}, {9, 3}, {10, 44}, {11, 0x56}, {12, 0x12},
                                   {16, 4}, {17, 3}, {18, 2}, {19, 1}, {20, 1}, {28, 0x34}, {31, 0x08}});
    EXPECT_EQ(EncodeOf(reply).bytes, expected);

    Decoded<CRepLogin> d(expected);
    EXPECT_EQ(d.pdu.result, 0);
    EXPECT_EQ(d.pdu.version, 6);
    EXPECT_EQ(d.pdu.channelCount, 44u);
    EXPECT_EQ(d.pdu.sessionId, 0x01020304u);
    EXPECT_EQ(d.pdu.secondFlag, 1);
    EXPECT_EQ(d.pdu.lastOption, 0x56);
}

// The value travels lowest byte first: 0x78 in byte 8 up to 0x12 in byte 11.
TEST(ReqLogout, ValueFromBytes8To11)
{
    Decoded<CReqLogout> d(Header(0x0A, {{8, 0x78}, {9, 0x56}, {10, 0x34}, {11, 0x12}}));
    EXPECT_EQ(d.pdu.value, 0x12345678u);
    CReqLogout out;
    out.value = 0x12345678u;
    EXPECT_EQ(EncodeOf(out).bytes, Header(0x0A, {{8, 0x78}, {9, 0x56}, {10, 0x34}, {11, 0x12}}));
}

// The wire value is the id plus one. A zero byte therefore decodes to -1, which is why the field
// must be signed, and 255 gives 254.
TEST(ReqSubLogin, BinaryConnectionIdIsByte13LessOne)
{
    struct Row {
        uint8_t byte13;
        int32_t connectionId;
    } rows[] = {{0, -1}, {1, 0}, {4, 3}, {255, 254}};
    for (const Row& row : rows) {
        Decoded<CReqSubLogin> d(Header(0xF1, {{8, 2}, {9, 1}, {13, row.byte13}}));
        EXPECT_EQ(d.pdu.sessionId, 258u);
        EXPECT_EQ(d.pdu.connectionId, row.connectionId) << int(row.byte13);
    }
}

// Only the binary form shifts the connection id: 3 is sent as byte value 4, while the text form
// writes the 4 it was given as "ConnectionID:4". The forms also differ in command, 0xF1 against
// 0xF4.
TEST(ReqSubLogin, ClientEncodesBinaryAndText)
{
    CReqSubLogin binary;
    binary.sessionId = 258;
    binary.connectionId = 3;
    EXPECT_EQ(EncodeOf(binary).bytes, Header(0xF1, {{8, 2}, {9, 1}, {13, 4}}));

    CReqSubLogin text;
    text.textForm = true;
    text.transactionId = 7;
    text.sessionId = 258;
    text.connectionId = 4;
    const std::string expected = "TransactionID:7\r\nMethod:GetParameterNames\r\n"
                                 "ParameterName:Orvex.Device.Network.ControlConnection.AckSubChannel\r\n"
                                 "SessionID:258\r\nConnectionID:4\r\n\r\n";
    EXPECT_EQ(EncodeOf(text).bytes, TextMessage(0xF4, expected));
}

// Version 5 still gets the binary reply, which has no place for the transaction id: the 9 appears
// nowhere in the expected bytes.
TEST(RepSubLogin, ServerBinaryReply)
{
    CRepSubLogin reply;
    reply.success = 1;
    reply.sessionId = 0x11223344;
    reply.transactionId = 9;
    reply.version = 5;
    EXPECT_EQ(EncodeOf(reply).bytes, Header(0xF1, {{8, 0x44}, {9, 0x33}, {10, 0x22}, {11, 0x11}, {12, 2}, {13, 1}}));

    // The same object is encoded again, so session id and version carry over and only bytes 12 to
    // 14 change. Connection id 3 becomes 4 in byte 13.
    reply.success = 0;
    reply.connectionId = 3;
    EXPECT_EQ(EncodeOf(reply).bytes,
              Header(0xF1, {{8, 0x44}, {9, 0x33}, {10, 0x22}, {11, 0x11}, {12, 1}, {13, 4}, {14, 1}}));
}

// Version 6 switches the reply to text, where the transaction id is sent and the connection id is
// written unshifted.
TEST(RepSubLogin, TextReplyFromVersion6)
{
    CRepSubLogin reply;
    reply.success = 1;
    reply.sessionId = 258;
    reply.connectionId = 2;
    reply.transactionId = 9;
    reply.version = 6;
    const std::string ok = "TransactionID:9\r\nMethod:GetParameterNamesResponse\r\n"
                           "ParameterName:Orvex.Device.Network.ControlConnection.AckSubChannel\r\n"
                           "SessionID:258\r\nConnectionID:2\r\nFaultCode:OK\r\n\r\n";
    EXPECT_EQ(EncodeOf(reply).bytes, TextMessage(0xF4, ok));
    reply.success = 0;
    EXPECT_EQ(AsText(EncodeOf(reply).bytes).find("FaultCode:Error\r\n") != std::string::npos, true);
}

// The comparison is case-sensitive, unlike FaultCodeFromWord, which takes "ok" as code 0. A
// missing FaultCode line counts as failure, yet the ids are still decoded.
TEST(RepSubLogin, DecodedSuccessOnlyFromTheExactWord)
{
    struct Row {
        const char* fault;
        int32_t success;
    } rows[] = {{"OK", 1}, {"ok", 0}, {"Error", 0}, {nullptr, 0}};
    for (const Row& row : rows) {
        std::string text = "TransactionID:9\r\nSessionID:258\r\nConnectionID:2\r\n";
        if (row.fault)
            text += std::string("FaultCode:") + row.fault + "\r\n";
        Decoded<CRepSubLogin> d(TextMessage(0xF4, text + "\r\n"));
        EXPECT_EQ(d.pdu.success, row.success) << (row.fault ? row.fault : "none");
        EXPECT_EQ(d.pdu.sessionId, 258u);
        EXPECT_EQ(d.pdu.transactionId, 9);
    }
    // In the binary form byte 13 again holds the id plus one, so 1 decodes to connection id 0.
    Decoded<CRepSubLogin> binary(Header(0xF1, {{8, 2}, {9, 1}, {12, 2}, {13, 1}}));
    EXPECT_EQ(binary.pdu.success, 1);
    EXPECT_EQ(binary.pdu.sessionId, 258u);
    EXPECT_EQ(binary.pdu.connectionId, 0);
}

// Both messages are 32 bytes with a zero body length; the command is the only byte set.
TEST(KeepAlive, BareHeaders)
{
    CRepKeeplive reply;
    EXPECT_EQ(EncodeOf(reply).bytes, Header(0xB1, {}));
    CReqKeeplive request;
    EXPECT_EQ(EncodeOf(request).bytes, Header(0xA1, {}));
}

// These classes return a null block, which EncodeOf reports separately from an empty result. A
// caller of Encode has to check for null before using the block.
TEST(SessionMessages, ClassesWithoutWireFormEncodeNull)
{
    CRepLogout logout;
    CReqSubLogout subLogout;
    CRepSubLogout subLogoutReply;
    EXPECT_TRUE(EncodeOf(logout).null);
    EXPECT_TRUE(EncodeOf(subLogout).null);
    EXPECT_TRUE(EncodeOf(subLogoutReply).null);
}
