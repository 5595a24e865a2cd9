/*
 * Feeds byte streams straight into CTcpSocket::OnData, with no network behind it, and checks how
 * they are cut into messages: a 32-byte header, then a body whose length stands at offset 4.
 * RecordingSocket takes the place of the OnPacket step, so a test sees exactly what the cutting
 * produced. OnData returns the number of bytes it could not use yet and leaves them at the front
 * of the caller's buffer. The last test turns to the sending side and needs a socket that was
 * never attached.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DeviceTestSupport.h"
#include "device/transport/CTcpSocket.h"
#include "tools/ByteOrder.h"
#include "tools/CAutoBuffer.h"
#include "tools/DebugOutput.h"

namespace {

// Records what the framer hands on instead of routing it.
class RecordingSocket : public CTcpSocket {
public:
    RecordingSocket() : CTcpSocket(nullptr, 1) {}
    int OnPacket(CSvrNetMdl*, unsigned char* message, int length) override
    {
        // A copy, so the record stays valid whatever OnData does to its buffer afterwards.
        packets.emplace_back(message, message + length);
        return 0;
    }
    std::vector<Bytes> packets;
};

// Builds a header alone, so the length it claims need not match the bytes that follow.
Bytes Header(uint8_t command, uint32_t bodyLength)
{
    Bytes m(32, 0);
    m[0] = command;
    putU32(m.data() + 4, bodyLength);
    return m;
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct FramingCase {
    const char* name;
    Bytes stream;
    size_t packets;
    // The value OnData must return; above 0, that many bytes are also compared with the stream's
    // end.
    int kept;
};

} // namespace

TEST(Framing, CutsMessagesKeepsTailAndDropsImpossibleBodies)
{
    Bytes a = RawMessage(0xA1);
    Bytes b = RawMessage(0xA0, Bytes(5, 'x'));
    Bytes c = RawMessage(0xA4, Bytes(20, 'y'));
    Bytes third10(c.begin(), c.begin() + 10);
    Bytes largest = Header(0xF4, 51199);
    largest.resize(32 + 51199, 'z');
    Bytes largestLessOne(largest.begin(), largest.end() - 1);

    // 51199 is the longest body accepted, 51231 bytes with its header. From 51200 on, the header
    // and whatever follows it are discarded: in the last case the 100 filler bytes go too, and 0
    // is kept.
    const FramingCase cases[] = {
        {"two whole and 10 bytes of a third", Concat({a, b, third10}), 2, 10},
        {"31 bytes", Bytes(a.begin(), a.begin() + 31), 0, 31},
        {"body 51199 whole", largest, 1, 0},
        {"body 51199 one byte short", largestLessOne, 0, int(largestLessOne.size())},
        {"body 51200", Header(0xF4, 51200), 0, 0},
        {"body 0xFFFFFFFF", Header(0xF4, 0xFFFFFFFFu), 0, 0},
        {"valid then a 60000-byte header", Concat({a, Header(0xF4, 60000), Bytes(100, 'q')}), 1, 0},
    };
    for (const FramingCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        RecordingSocket socket;
        // OnData rewrites the buffer it is given, so tc.stream must stay untouched for the tail
        // comparison.
        Bytes buffer = tc.stream;
        int kept = socket.OnData(nullptr, -1, reinterpret_cast<char*>(buffer.data()), int(buffer.size()));
        EXPECT_EQ(kept, tc.kept);
        EXPECT_EQ(socket.packets.size(), tc.packets);
        if (tc.kept > 0) {
            Bytes tail(tc.stream.end() - tc.kept, tc.stream.end());
            EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + tc.kept), tail) << "the tail is moved to the front";
        }
    }
}

TEST(Framing, MessagesAreHandedOnWholeAndInOrder)
{
    Bytes a = RawMessage(0xA1);
    Bytes b = RawMessage(0xA0, Bytes(7, 'x'));
    Bytes stream = Concat({a, b, a});
    RecordingSocket socket;
    ASSERT_EQ(socket.OnData(nullptr, -1, reinterpret_cast<char*>(stream.data()), int(stream.size())), 0);
    ASSERT_EQ(socket.packets.size(), 3u);
    EXPECT_EQ(socket.packets[0], a);
    EXPECT_EQ(socket.packets[1], b);
    EXPECT_EQ(socket.packets[2], a);
}

// A reply the connection refuses (it is closing) is counted, and only the first of the
// connection is logged.
TEST(ConnectionSend, RefusedRepliesAreCountedAndLoggedOnce)
{
    std::vector<std::string> lines;
    SetDebugCapture([&](const std::string& line) {
        if (line.find("was not queued") != std::string::npos)
            lines.push_back(line);
    });
    CTcpSocket closing(nullptr, 9); // never attached: not connected
    CRefPtr<CAutoBuffer> reply(CreateAutoBuffer(32, nullptr, true));
    ASSERT_TRUE(reply);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(closing.Send(reply.get()), -2);
    // The callback holds a reference to the local vector, so it must not outlive this test.
    SetDebugCapture(nullptr);
    EXPECT_EQ(closing.LostReplies(), 3);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("connection closing"), std::string::npos);
}
