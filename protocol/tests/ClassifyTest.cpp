/*
 * Checks how raw bytes become a group, a code and a message object. Tests put a message in a
 * HeapMessage, run COperation::Parse on it and compare the outcome with routes listed here, for
 * command bytes as well as for text names with their methods. Some call CCmdParser, CPDUParser or
 * the framing function directly, to pin results that Parse turns into its own. Parsing a text
 * overwrites its last two bytes, so each parse gets a newly built message.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>

#include "PduTestUtil.h"
#include "protocol/messages/AllMessages.h"
#include "protocol/COperation.h"

namespace {

template <class T>
bool Is(const IPDU* p)
{
    // A null pointer gives false as well, so a missing message fails the check instead of crashing
    // it.
    return dynamic_cast<const T*>(p) != nullptr;
}

struct Expected {
    uint32_t group;
    uint32_t code;
    std::function<bool(const IPDU*)> isClass;
};

// The command table, written out again here rather than read from the parser.
const std::map<int, Expected>& CommandTable()
{
    // The group does not follow from the code: 0x83 pairs group 0xB0001 with code 0xD0002. The
    // commands 0xC2, 0xC9 and 0xCB share one route, and the decoded object tells them apart by
    // mode and download.
    static const std::map<int, Expected> table = {
        {0x0A, {0x1, 4, Is<CReqLogout>}},
        {0x0B, {0x1, 5, Is<CRepLogout>}},
        {0x11, {0x10001, 0x10002, Is<CReqRealPlay>}},
        {0x68, {0x30001, 0x30002, Is<CReqAlarm>}},
        {0x83, {0xB0001, 0xD0002, Is<CReqMediaCapInfo>}},
        {0xA0, {0x1, 2, Is<CReqLogin>}},
        {0xA1, {0x1, 10, Is<CReqKeeplive>}},
        {0xA3, {0x70001, 0x70006, Is<CReqQueryConfig>}},
        {0xA4, {0xB0001, 0xB0002, Is<CReqSysInfo>}},
        {0xA5, {0x50001, 0x50002, Is<CReqSearch>}},
        {0xA6, {0xC0001, 0xC0002, Is<CReqUserAccount>}},
        {0xA8, {0x70001, 0x70008, Is<CReqChannelInfo>}},
        {0xB0, {0x1, 3, Is<CRepLogin>}},
        {0xB1, {0x1, 11, Is<CRepKeeplive>}},
        {0xBB, {0x20001, 0x20004, Is<CRepPlayBackData>}},
        {0xBC, {0x10001, 0x10004, Is<CRepRealPlayData>}},
        {0xC2, {0x20001, 0x20002, Is<CReqPlayBack>}},
        {0xC9, {0x20001, 0x20002, Is<CReqPlayBack>}},
        {0xCA, {0x20001, 0x20005, Is<CReqSeekPlay>}},
        {0xCB, {0x20001, 0x20002, Is<CReqPlayBack>}},
        {0xCC, {0x20001, 0x20007, Is<CReqPausePlay>}},
        {0xF1, {0x1, 6, Is<CReqSubLogin>}},
    };
    return table;
}

} // namespace

TEST(Classify, EveryCommandByteWithAndWithoutBinarySubLogin)
{
    // The flag is the third argument of Parse and matters for 0xF1 alone: that command is refused
    // with 0 and accepted with 1. Running both values over all the bytes shows that no other
    // command depends on it.
    for (int accept = 0; accept <= 1; ++accept) {
        for (int command = 0; command < 256; ++command) {
            if (command == 0xF4)
                continue; // text messages: own tests
            HeapMessage m(Header(uint8_t(command), {}));
            COperation op;
            const int result = op.Parse(m.data(), m.size(), accept);
            auto it = CommandTable().find(command);
            const bool classified = it != CommandTable().end() && !(command == 0xF1 && !accept);
            SCOPED_TRACE("command " + std::to_string(command) + " accept " + std::to_string(accept));
            // A refused message must leave nothing behind: zero group and code, and no object.
            // Every byte absent from the table has to take this path, so a new command needs a
            // table entry.
            if (!classified) {
                EXPECT_EQ(result, -1);
                EXPECT_EQ(op.group, 0u);
                EXPECT_EQ(op.code, 0u);
                EXPECT_EQ(op.message, nullptr);
                continue;
            }
            EXPECT_EQ(result, 0);
            EXPECT_EQ(op.group, it->second.group);
            EXPECT_EQ(op.code, it->second.code);
            EXPECT_TRUE(it->second.isClass(op.message.get()));
        }
    }
}

TEST(Classify, NullMessage)
{
    CCmdParser parser;
    // The parser answers 0 for a null message, just where Parse fails with -1, so a 0 from
    // Classify alone does not promise a message.
    EXPECT_EQ(parser.Classify(nullptr, 32, 1), 0);
    COperation op;
    EXPECT_EQ(op.Parse(nullptr, 32, 1), -1);
}

TEST(Classify, LeavesGroupAndCodeOfAnUnknownMessage)
{
    CCmdParser parser;
    // The values are planted to show that an unknown command leaves them alone. A caller of
    // Classify must go by its result, here 1, because the old group and code remain.
    parser.group = 7;
    parser.code = 9;
    HeapMessage m(Header(0x42, {}));
    EXPECT_EQ(parser.Classify(m.data(), m.size(), 1), 1);
    EXPECT_EQ(parser.group, 7u);
    EXPECT_EQ(parser.code, 9u);
}

namespace {

std::string Text(const std::string& name, const std::string& method)
{
    std::string t = "TransactionID:1\r\n";
    // An empty argument drops the whole line rather than sending an empty value, so the rows below
    // can test a missing key.
    if (!method.empty())
        t += "Method:" + method + "\r\n";
    if (!name.empty())
        t += "ParameterName:" + name + "\r\n";
    // The empty line at the end is required: without it the last value is lost, as a later test
    // shows.
    return t + "\r\n";
}

struct TextRow {
    std::string name;
    std::string method;
    int result;
    uint32_t group;
    uint32_t code;
    // Null in rows that expect no message object.
    std::function<bool(const IPDU*)> isClass;
};

} // namespace

TEST(Classify, TextRoutesInAnyLetterCase)
{
    const std::string p = "Orvex.Device.Network.";
    // Name and method choose the route together. Each reply has the code of its request plus one,
    // for example 0x70004 for DeleteObject and 0x70005 for its response. A name must match in full
    // apart from letter case: one without the prefix misses, and so does one with a trailing
    // space.
    const TextRow rows[] = {
        {p + "ControlConnection.AckSubChannel", "GetParameterNames", 0, 0x1, 6, Is<CReqSubLogin>},
        {p + "ControlConnection.AckSubChannel", "GetParameterNamesResponse", 0, 0x1, 7, Is<CRepSubLogin>},
        {p + "ControlConnection.Passive", "AddObject", 0, 0x70001, 0x70002, Is<CReqAddConn>},
        {p + "ControlConnection.Passive", "AddObjectResponse", 0, 0x70001, 0x70003, Is<CRepAddConn>},
        {p + "ControlConnection.Passive", "DeleteObject", 0, 0x70001, 0x70004, Is<CReqDelConn>},
        {p + "ControlConnection.Passive", "DeleteObjectResponse", 0, 0x70001, 0x70005, Is<CRepDelConn>},
        {p + "Monitor.General", "GetParameterNames", 0, 0x10001, 0x10002, Is<CReqRealPlay>},
        {p + "Monitor.General", "GetParameterNamesResponse", 0, 0x10001, 0x10003, Is<CRepRealPlay>},
        {p + "PlayBack.download", "GetParameterNames", 0, 0x20001, 0x20002, Is<CReqPlayBack>},
        {p + "PlayBack.General", "GetParameterNames", 0, 0x20001, 0x20002, Is<CReqPlayBack>},
        {p + "PlayBack.Stop", "GetParameterNames", 0, 0x20001, 0x20002, Is<CReqPlayBack>},
        {p + "PlayBack.download", "GetParameterNamesResponse", 0, 0x20001, 0x20003, Is<CRepPlayBack>},
        {p + "PlayBack.General", "GetParameterNamesResponse", 0, 0x20001, 0x20003, Is<CRepPlayBack>},
        {p + "PlayBack.Stop", "GetParameterNamesResponse", 0, 0x20001, 0x20003, Is<CRepPlayBack>},
        {p + "PlayBack.Offset", "GetParameterNames", 0, 0x20001, 0x20005, Is<CReqSeekPlay>},
        {p + "PlayBack.Offset", "GetParameterNamesResponse", 0, 0x20001, 0x20006, Is<CRepSeekPlay>},
        {p + "PlayBack.Pause", "GetParameterNames", 0, 0x20001, 0x20007, Is<CReqPausePlay>},
        {p + "PlayBack.Pause", "GetParameterNamesResponse", 0, 0x20001, 0x20008, Is<CRepPausePlay>},
        // letter case
        {"orvex.device.network.monitor.general", "getparameternames", 0, 0x10001, 0x10002, Is<CReqRealPlay>},
        {"ORVEX.DEVICE.NETWORK.CONTROLCONNECTION.PASSIVE", "ADDOBJECT", 0, 0x70001, 0x70002, Is<CReqAddConn>},
        {p + "playback.PAUSE", "GetParameterNAMES", 0, 0x20001, 0x20007, Is<CReqPausePlay>},
        // misses
        {"", "GetParameterNames", -1, 0, 0, nullptr},
        {p + "Monitor.Special", "GetParameterNames", -1, 0, 0, nullptr},
        {p + "Monitor.General", "", -1, 0, 0, nullptr},
        {p + "Monitor.General", "AddObject", -1, 0, 0, nullptr},
        {p + "ControlConnection.Passive", "GetParameterNames", -1, 0, 0, nullptr},
        {"Monitor.General", "GetParameterNames", -1, 0, 0, nullptr},
        {p + "Monitor.General ", "GetParameterNames", -1, 0, 0, nullptr},
    };
    // Text routes have to come out the same with either flag.
    for (int accept = 0; accept <= 1; ++accept) {
        for (const TextRow& row : rows) {
            SCOPED_TRACE(row.name + " / " + row.method);
            HeapMessage m(TextMessage(0xF4, Text(row.name, row.method)));
            COperation op;
            EXPECT_EQ(op.Parse(m.data(), m.size(), accept), row.result);
            EXPECT_EQ(op.group, row.group);
            EXPECT_EQ(op.code, row.code);
            // An empty std::function tests as false, and calling it would throw, so rows without a
            // class take the other branch.
            if (row.isClass)
                EXPECT_TRUE(row.isClass(op.message.get()));
            else
                EXPECT_EQ(op.message, nullptr);
        }
    }
}

TEST(Classify, KeyWordsThemselvesMatchExactly)
{
    // The first text has method in small letters, the second parametername. Values match in any
    // case but keys do not, so each text lacks one of the two keys it needs.
    for (const char* text : {"TransactionID:1\r\nmethod:GetParameterNames\r\nParameterName:Orvex.Device.Network."
                             "Monitor.General\r\n\r\n",
                             "TransactionID:1\r\nMethod:GetParameterNames\r\nparametername:Orvex.Device.Network."
                             "Monitor.General\r\n\r\n"}) {
        HeapMessage m(TextMessage(0xF4, text));
        COperation op;
        EXPECT_EQ(op.Parse(m.data(), m.size(), 1), -1) << text;
    }
}

TEST(Classify, ParameterNameOf63AndOf64Characters)
{
    // A name of 63 characters is read (and matches no route); one of 64 counts as missing.
    // Which of the two it is shows through the Method lookup, which only follows a name.
    const std::string route = "Orvex.Device.Network.Monitor.General";
    for (size_t length : {63u, 64u}) {
        std::string name = route;
        // The route has 36 characters; resize fills it up with spaces to 63 or 64.
        name.resize(length, ' ');
        HeapMessage m(TextMessage(0xF4, Text(name, "GetParameterNames")));
        COperation op;
        EXPECT_EQ(op.Parse(m.data(), m.size(), 1), -1);
    }
    // A Method value of 64 characters is missing too.
    HeapMessage m(TextMessage(0xF4, Text(route, "GetParameterNames" + std::string(47, 'x'))));
    // The method is 17 characters plus 47, which makes 64.
    COperation op;
    EXPECT_EQ(op.Parse(m.data(), m.size(), 1), -1);
}

TEST(Classify, TextWithoutClosingLineLosesItsLastValue)
{
    // Only one CR LF ends this text. Parsing overwrites the last two bytes with NULs, which
    // removes the line end that should close ParameterName, so the name is not found.
    HeapMessage m(TextMessage(0xF4, "TransactionID:1\r\nMethod:GetParameterNames\r\n"
                                    "ParameterName:Orvex.Device.Network.Monitor.General\r\n"));
    COperation op;
    EXPECT_EQ(op.Parse(m.data(), m.size(), 1), -1);
}

TEST(Classify, EmptyAndTinyTextMessagesStayInsideTheMessage)
{
    // 32 bytes: the NULs go to header bytes 30 and 31 and nothing after byte 31 is read.
    Bytes header = Header(0xF4, {{30, 'A'}, {31, 'B'}});
    HeapMessage empty(header);
    COperation op;
    EXPECT_EQ(op.Parse(empty.data(), empty.size(), 1), -1);
    EXPECT_EQ(empty.data()[30], 0);
    EXPECT_EQ(empty.data()[31], 0);
    // The command byte is not touched, even though the message has no body and the NULs land in
    // its header.
    EXPECT_EQ(empty.data()[0], 0xF4);
    // Three lengths are shorter than a header, and 33 leaves a single body byte, less than the two
    // that are overwritten in a normal text.
    for (int length : {1, 2, 31, 33}) {
        Bytes bytes = Message(0xF4, Bytes(length > 32 ? size_t(length - 32) : 0, 'P'));
        // Cuts the header itself for 1, 2 and 31; a length of 33 already fits.
        bytes.resize(size_t(length));
        HeapMessage m(bytes);
        COperation shortOp;
        EXPECT_EQ(shortOp.Parse(m.data(), m.size(), 1), -1) << length;
    }
}

TEST(Classify, SubLoginTextWhateverTheBinaryFlag)
{
    for (int accept = 0; accept <= 1; ++accept) {
        HeapMessage m(TextMessage(0xF4, "TransactionID:5\r\nMethod:GetParameterNames\r\n"
                                        "ParameterName:Orvex.Device.Network.ControlConnection.AckSubChannel\r\n"
                                        "SessionID:258\r\nConnectionID:4\r\n\r\n"));
        COperation op;
        // Succeeds with flag 0 as well, unlike the binary 0xF1, which that flag refuses.
        ASSERT_EQ(op.Parse(m.data(), m.size(), accept), 0);
        auto* req = dynamic_cast<CReqSubLogin*>(op.message.get());
        ASSERT_NE(req, nullptr);
        // 258 does not fit in one byte, so a value cut to 8 bits would show up as 2. The
        // connection number stays 4, since only the binary form counts from one.
        EXPECT_EQ(req->sessionId, 258u);
        EXPECT_EQ(req->connectionId, 4);
        EXPECT_EQ(req->transactionId, 5);
    }
}

TEST(Classify, ReusedOperationStartsFresh)
{
    COperation op;
    HeapMessage login(Header(0xA0, {}));
    // Fills the operation first, so that the failed parse below has something to clear.
    ASSERT_EQ(op.Parse(login.data(), login.size(), 1), 0);
    HeapMessage unknown(Header(0x42, {}));
    EXPECT_EQ(op.Parse(unknown.data(), unknown.size(), 1), -1);
    EXPECT_EQ(op.group, 0u);
    EXPECT_EQ(op.code, 0u);
    EXPECT_EQ(op.message, nullptr);
}

TEST(Factories, UnknownCodesCreateNothing)
{
    CPDUParser factory;
    HeapMessage m(Header(0xA0, {}));
    // The factory methods take a code directly and skip classification. Code 8 is the
    // sub-connection logout, which has a class but no wire form, so nothing is created for it.
    EXPECT_EQ(factory.CreateLoginPDU(8, m.data(), m.size()), -1);
    EXPECT_EQ(factory.CreateLoginPDU(9, m.data(), m.size()), -1);
    EXPECT_EQ(factory.CreateAlarmPDU(0x30003, m.data(), m.size()), -1);
    EXPECT_EQ(factory.CreateConfigPDU(0x70007, m.data(), m.size()), -1);
    // Checked before the successful call, which would hide an object left over from the failures.
    EXPECT_EQ(factory.Created(), nullptr);
    // The message still carries command 0xA0, yet a user-account object comes out: the code
    // decides, not the command byte.
    EXPECT_EQ(factory.CreateUserPDU(0xC0002, m.data(), m.size()), 0);
    EXPECT_TRUE(Is<CReqUserAccount>(factory.Created()));
}

TEST(Parse, DecodedObjectsPointIntoTheMessage)
{
    Bytes media = Message(0xBC, Bytes{1, 2, 3, 4});
    media[8] = 2;
    HeapMessage m(media);
    COperation op;
    ASSERT_EQ(op.Parse(m.data(), m.size(), 1), 0);
    auto* data = dynamic_cast<CRepRealPlayData*>(op.message.get());
    ASSERT_NE(data, nullptr);
    // Pointer equality proves that the media data is not copied. The message buffer must therefore
    // stay alive and unchanged for as long as the decoded object is used.
    EXPECT_EQ(data->data, m.data() + 32);
    EXPECT_EQ(data->length, 4);
    // Byte 8 is taken as it stands for media data, without the step from one-based to zero-based
    // that playback requests make.
    EXPECT_EQ(data->channel, 2);

    HeapMessage text(TextMessage(0xF4, "TransactionID:1\r\nMethod:GetParameterNames\r\n"
                                       "ParameterName:Orvex.Device.Network.Monitor.General\r\nchannel:3\r\n\r\n"));
    COperation textOp;
    ASSERT_EQ(textOp.Parse(text.data(), text.size(), 1), 0);
    // The text is changed in place, so the same buffer cannot be parsed a second time with the
    // same result.
    EXPECT_EQ(text.data()[text.size() - 1], 0);
    EXPECT_EQ(text.data()[text.size() - 2], 0);
    EXPECT_EQ(text.data()[text.size() - 3], '\n') << "only the closing CR LF is overwritten";
    // The real-play text also keeps its channel number unchanged, where a playback text would turn
    // 3 into 2.
    EXPECT_EQ(dynamic_cast<CReqRealPlay*>(textOp.message.get())->channel, 3);
}

TEST(Framer, NextMessageLengthOfAStream)
{
    struct Case {
        const char* name;
        uint32_t body;    // announced in bytes 4-7
        size_t available; // bytes of the stream there
        // A positive result is the length of a whole message with its header, 0 asks for more
        // bytes, and -1 rejects the announced length.
        int expected;
        // Placed last so that rows which leave it out get the default bound.
        uint32_t maxBody = PduHeader::kMaxBodyLength;
    };
    // A body of 10 needs 42 bytes, so 41 gives 0, and with 100 available only 42 are claimed. With
    // the default bound 51199 passes and 51200 fails as soon as the header is there, before any
    // body arrives. For the length of all ones, adding 32 in 32 bits would wrap to 31, so that row
    // fails if the sum is tested instead of the body length.
    const Case cases[] = {
        {"no header yet", 0, 31, 0},
        {"bare header", 0, 32, 32},
        {"body one byte short", 10, 41, 0},
        {"whole, more behind", 10, 100, 42},
        {"longest body", 51199, 32 + 51199, 32 + 51199},
        {"longest body, header only", 51199, 32, 0},
        {"body too long", 51200, 32, -1},
        {"body length all ones", 0xFFFFFFFFu, 32, -1},
        {"a reader's own bound", 60000, 32 + 60000, 32 + 60000, 102368},
        {"past a reader's own bound", 102369, 32, -1, 102368},
    };
    for (const Case& c : cases) {
        // At least 32 bytes are allocated, so that the row with 31 available has a full header
        // behind it; the function is still told only 31.
        Bytes stream(std::max<size_t>(c.available, 32), 0);
        stream[0] = 0xF4;
        putU32(stream.data() + 4, c.body);
        EXPECT_EQ(PduHeader::NextMessageLength(stream.data(), c.available, c.maxBody), c.expected) << c.name;
    }
}
