/*
 * Checks how a user connection sends media frames: it cuts them into chunks, numbers video frames,
 * drops frames under congestion and keeps frames from several threads apart. The first group of
 * tests uses a fake socket that records chunks and reports a chosen queue length or error; the
 * second runs a real socket on its own engine and compares what the peer reads. A media message is
 * a 32-byte header starting with 0xBC, then frame data. Video frames start with "QVAV" and carry
 * their number at byte 8 and a checksum at byte 23. Drop flag and frame counter belong to the
 * socket, so the order of sends within a test matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "MediaTestFrames.h"
#include "net/TPEngine.h"
#include "device/transport/CTcpSocket.h"
#include "device/connections/CUserConn.h"
#include "protocol/PduHeader.h"
#include "tools/ByteOrder.h"
#include "tools/DebugOutput.h"

namespace {

// A connection that records what is queued on it and reports a queue length of the
// test's choosing.
class FakeSocket : public CTcpSocket {
public:
    // Has no engine behind it; sends end in the overrides below and nothing reaches a network.
    explicit FakeSocket(uint32_t key) : CTcpSocket(nullptr, key) {}
    using CTcpSocket::Send;

    // Takes replies and other non-media messages. The bytes are copied into the record even when
    // an error is returned.
    int Send(int, CRefPtr<CAutoBuffer> buffer) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        sent.emplace_back(buffer->GetData(), buffer->GetData() + buffer->GetSize());
        return result;
    }
    // Stands in for the transport's way of queuing a frame's chunks. On failure *queued holds the
    // number of chunks accepted before the failing one, which tells the caller how much of the
    // frame got out.
    int SendMediaChunks(TPSendItem* chunks, int count, int* queued) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        *queued = 0;
        for (int i = 0; i < count; ++i) {
            // A chunk is handed over in up to two separate pieces of memory. They are joined here
            // so that one entry in sent is one chunk as it would appear on the wire.
            iovec parts[2];
            Frame bytes;
            for (int p = 0, n = chunks[i].Gather(0, parts); p < n; ++p) {
                const auto* at = static_cast<const uint8_t*>(parts[p].iov_base);
                bytes.insert(bytes.end(), at, at + parts[p].iov_len);
            }
            // Recorded before the result is looked at, so a failing chunk is seen too: with result
            // -3 there is one entry and *queued stays 0.
            sent.push_back(std::move(bytes));
            if (result != 0)
                return result;
            ++*queued;
        }
        return 0;
    }
    // Fixed by the test and not raised by sends, so congestion starts and ends exactly when a test
    // says so.
    int GetSendQueueLength() override { return queueLength; }

    // Strips the 32-byte headers from the media chunks and puts the frames back together, skipping
    // other messages. It reads sent without the lock, so call it only when no thread is sending.
    std::vector<Frame> Frames()
    {
        FrameAssembler assembler;
        for (auto& m : sent) {
            if (m[0] == 0xBC) {
                EXPECT_TRUE(assembler.Add(m.data() + 32, m.size() - 32));
            }
        }
        return assembler.frames;
    }

    int queueLength = 0;
    // Returned by both send paths; any value but 0 also stops a frame at its first chunk.
    int result = 0;
    // One entry per message or chunk, with its 32-byte header, in the order queued.
    std::vector<Frame> sent;

private:
    std::mutex m_lock;
};

class DebugLines {
public:
    DebugLines()
    {
        // Lines about single frames are off by default, so capturing alone would collect none of
        // them.
        SetDebugFrameTrace(true);
        SetDebugCapture([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(m_lock);
            lines.push_back(line);
        });
    }
    ~DebugLines()
    {
        // The callback points at this object and must be gone before lines is destroyed. The trace
        // switch is put back for the tests that follow.
        SetDebugCapture({});
        SetDebugFrameTrace(false);
    }
    std::vector<std::string> lines;

private:
    std::mutex m_lock;
};

class MediaSendTest : public ::testing::Test {
protected:
    // The user's main connection answers to sub id 0 and the other one to sub id 1. Both have key
    // 7, the number that shows up in the debug lines.
    MediaSendTest() : main(7), sub(7), user(&main) { user.InsertSub(1, &sub); }

    // Sends one frame as channel 3 and passes on the result: 0 when sent, -1 when dropped, or the
    // socket's own error.
    int SendFrame(uint8_t type, int length = 100, int subId = 1, uint32_t sequence = 0)
    {
        auto message = MediaMessage(MakeFrame(type, length, sequence), 3);
        return user.Send(subId, message.get());
    }

    FakeSocket main;
    FakeSocket sub;
    // Declared after the sockets, so it is destroyed before them; it keeps pointers to both.
    CUserConn user;
};

} // namespace

TEST_F(MediaSendTest, CongestionDropsUntilAnIFrameFindsRoom)
{
    const struct {
        const char* what;
        // The limit is 100: that many waiting still sends, 101 starts a drop. Once dropping, a
        // short queue is not enough and an I-frame is needed as well, because P-frames can't be
        // decoded without the frames lost before them.
        int queued;
        uint8_t type;
        bool sent;
    } steps[] = {
        {"100 waiting still sends", 100, kPFrame, true},
        {"101 waiting drops", 101, kPFrame, false},
        {"a drained queue does not resume on a P-frame", 0, kPFrame, false},
        {"nor on a frame of another type", 0, 0x01, false},
        {"an I-frame with 101 waiting is dropped too", 101, kIFrame, false},
        {"an I-frame with 100 waiting resumes", 100, kIFrame, true},
        {"and what follows is sent", 0, kPFrame, true},
        {"any type is sent while not dropping", 0, 0x01, true},
    };
    // The steps run on one connection and build on each other, so their order can't be changed.
    for (auto& step : steps) {
        SCOPED_TRACE(step.what);
        sub.queueLength = step.queued;
        const size_t before = sub.sent.size();
        EXPECT_EQ(SendFrame(step.type), step.sent ? 0 : -1);
        // A 100-byte frame fits in one chunk, so a sent frame adds exactly one entry.
        EXPECT_EQ(sub.sent.size() - before, step.sent ? 1u : 0u);
        EXPECT_EQ(sub.mediaDropFlag != 0, !step.sent);
    }
    EXPECT_TRUE(main.sent.empty());
}

TEST_F(MediaSendTest, OtherMessagesPassWhileMediaIsDropped)
{
    // Far above the limit, so even an I-frame is dropped and sets the drop flag.
    sub.queueLength = 500;
    EXPECT_EQ(SendFrame(kIFrame), -1);
    Frame reply(32, 0);
    reply[0] = 0xB1;
    CRefPtr<CAutoBuffer> buffer(CreateAutoBuffer(32, reply.data(), true));
    // Neither the long queue nor the drop flag holds this back, as it is no 0xBC message.
    EXPECT_EQ(user.Send(1, buffer.get()), 0);
    ASSERT_EQ(sub.sent.size(), 1u);
    EXPECT_EQ(sub.sent[0], reply);
    EXPECT_EQ(sub.mediaDropFlag, 1) << "a reply does not end the drop";
}

TEST_F(MediaSendTest, DropLinesNameTheConnectionKeyAndQueueLength)
{
    DebugLines debug;
    // The two sends cover the two reasons for a drop: 101 waiting is too many, while 3 waiting is
    // fine but the P-frame can't end the drop. Each send writes two lines, the reason and then the
    // result.
    sub.queueLength = 101;
    SendFrame(kPFrame);
    sub.queueLength = 3;
    SendFrame(kPFrame);
    const std::vector<std::string> expected = {
        "this:[7] frame throw away ...m_lstSendQueue.zise():101\n",
        "this:[7] a_frame throw away ...m_lstSendQueue.zise():101\n",
        "this:[7] looking for i frame to start sending ...m_lstSendQueue.zise():3\n",
        "this:[7] a_frame throw away ...m_lstSendQueue.zise():3\n",
    };
    EXPECT_EQ(debug.lines, expected);
}

TEST_F(MediaSendTest, FrameLinesStayOffUnlessSwitchedOn)
{
    std::vector<std::string> lines;
    SetDebugCapture([&lines](const std::string& line) { lines.push_back(line); });
    sub.queueLength = 101;
    SendFrame(kPFrame);
    SendFrame(kPFrame);
    // The callback refers to the local list, so it must be removed before the test returns.
    SetDebugCapture({});
    EXPECT_TRUE(lines.empty());
}

TEST_F(MediaSendTest, FramesLeaveInChunksOfAtMost30720Bytes)
{
    const struct {
        int length;
        std::vector<int> chunks;
    } cases[] = {
        {30720, {30720}},
        {30721, {30720, 1}},
        {61440, {30720, 30720}},
        {1 << 20, [] {
             std::vector<int> c(34, 30720);
             // 1048576 bytes make 34 full chunks, 1044480 bytes, and a last one of 4096.
             c.push_back((1 << 20) - 34 * 30720);
             return c;
         }()},
    };
    // Not reset between cases: they share one connection, whose count runs on from 1 to 4.
    uint32_t number = 0;
    for (auto& tc : cases) {
        SCOPED_TRACE(tc.length);
        sub.sent.clear();
        const Frame frame = MakeFrame(kIFrame, tc.length, 9);
        auto message = MediaMessage(frame, 3);
        ASSERT_EQ(user.Send(1, message.get()), 0);
        ASSERT_EQ(sub.sent.size(), tc.chunks.size());
        Frame joined;
        for (size_t i = 0; i < sub.sent.size(); ++i) {
            const Frame& m = sub.sent[i];
            // The 30720 limit applies to frame data alone; a full chunk is 30752 bytes with its
            // header.
            ASSERT_EQ(int(m.size()) - 32, tc.chunks[i]);
            EXPECT_EQ(m[0], 0xBC);
            EXPECT_EQ(getU32(m.data() + 4), uint32_t(tc.chunks[i]));
            EXPECT_EQ(m[8], 3) << "every chunk names the channel";
            EXPECT_TRUE(std::all_of(m.begin() + 9, m.begin() + 32, [](uint8_t b) { return b == 0; }));
            joined.insert(joined.end(), m.begin() + 32, m.end());
        }
        ++number;
        Frame expected = frame;
        // The connection puts its own number into the frame, and the checksum in byte 23 has to be
        // worked out after that. Nothing else in the frame may change.
        putU32(expected.data() + 8, number);
        expected[23] = HeaderChecksum(expected.data());
        EXPECT_EQ(joined, expected);
        // The same message is sent to several clients, each with its own numbers, so the rewriting
        // must happen on a copy of the frame header.
        EXPECT_EQ(std::memcmp(message->GetData() + 32, frame.data(), frame.size()), 0)
            << "the shared message is left as the channel encoded it";
    }
}

TEST_F(MediaSendTest, EachConnectionNumbersItsOwnVideoFrames)
{
    FakeSocket otherMain(8), otherSub(8);
    CUserConn other(&otherMain);
    other.InsertSub(1, &otherSub);
    const uint8_t types[] = {kIFrame, kPFrame, 0x01, kPFrame, kIFrame};
    for (size_t i = 0; i < std::size(types); ++i) {
        // 40000 bytes make two chunks, 30720 and 9280, so numbers are also checked on frames that
        // were split.
        auto message = MediaMessage(MakeFrame(types[i], 40000, uint32_t(i)), 0);
        user.Send(1, message.get());
        if (i >= 2) // the second client joins later
            other.Send(1, message.get());
    }
    sub.queueLength = 101; // a dropped frame takes no number either
    SendFrame(kPFrame, 100);
    sub.queueLength = 0;
    SendFrame(kIFrame, 100);

    auto numbers = [](FakeSocket& s) {
        std::vector<int> out;
        for (const Frame& f : s.Frames()) {
            EXPECT_EQ(f[23], HeaderChecksum(f.data()));
            // Type 0x01 frames are not numbered; -1 marks their place in the sequence.
            out.push_back(f[4] == 0x01 ? -1 : int(getU32(f.data() + 8)));
        }
        return out;
    };
    // The five frames give 1, 2, none, 3, 4. The dropped P-frame leaves no gap, so the I-frame
    // after it is 5.
    EXPECT_EQ(numbers(sub), (std::vector<int>{1, 2, -1, 3, 4, 5}));
    // This client starts with the third frame, of type 0x01, then counts its P-frame and I-frame
    // from 1, whatever the first client has reached.
    EXPECT_EQ(numbers(otherSub), (std::vector<int>{-1, 1, 2}));
}

TEST_F(MediaSendTest, OnlyQvavFramesAreRewritten)
{
    Frame plain(100, 0x11);
    plain[4] = kIFrame; // looks like an I-frame at byte 4, but is no QVAV frame
    // Has the tag and the type of an I-frame but only 10 bytes, too few for the checksum at byte
    // 23. Rewriting it would touch memory past its end.
    Frame shortFrame = {'Q', 'V', 'A', 'V', kIFrame, 0, 0, 0, 9, 9};
    for (const Frame& f : {plain, shortFrame}) {
        sub.sent.clear();
        auto message = MediaMessage(f, 2);
        ASSERT_EQ(user.Send(1, message.get()), 0);
        ASSERT_EQ(sub.sent.size(), 1u);
        EXPECT_EQ(Frame(sub.sent[0].begin() + 32, sub.sent[0].end()), f);
    }
    // Neither frame was rewritten, so neither used up a number.
    EXPECT_EQ(sub.videoFrameCounter, 0u);
}

TEST_F(MediaSendTest, NothingIsQueuedForAnEmptyFrameOrAMissingSubConnection)
{
    Frame header(32, 0);
    header[0] = 0xBC;
    // Just the 32-byte header with no frame behind it, which would otherwise go out as a chunk of
    // length 0.
    CRefPtr<CAutoBuffer> empty(CreateAutoBuffer(32, header.data(), true));
    EXPECT_EQ(user.Send(1, empty.get()), -1);
    EXPECT_EQ(SendFrame(kIFrame, 100, 5), -1) << "sub id 5 is not open";
    EXPECT_TRUE(sub.sent.empty());
    EXPECT_TRUE(main.sent.empty());
    EXPECT_EQ(SendFrame(kIFrame, 100, 0), 0) << "sub id 0 is the main connection";
    EXPECT_EQ(main.sent.size(), 1u);
}

TEST_F(MediaSendTest, AFailedChunkEndsTheFrameAndWaitsForAnIFrame)
{
    sub.result = -3;
    // 70000 bytes need three chunks, 30720, 30720 and 8560. The socket's error comes back
    // unchanged, not as the -1 of a drop.
    EXPECT_EQ(SendFrame(kIFrame, 70000), -3);
    EXPECT_EQ(sub.sent.size(), 1u) << "no chunk after the one that failed";
    EXPECT_EQ(sub.videoFrameCounter, 0u) << "a frame that never left takes no number";
    sub.result = 0;
    // The socket works again, but the peer may have lost part of a frame, so the failure is
    // treated like congestion: the P-frame is dropped and the I-frame resumes.
    EXPECT_EQ(SendFrame(kPFrame), -1);
    EXPECT_EQ(SendFrame(kIFrame), 0);
    // Byte 40 is byte 8 of the frame behind the 32-byte chunk header. The number is 1, not 2,
    // since the failed frame gave its number back or never took it.
    EXPECT_EQ(getU32(sub.sent.back().data() + 40), 1u);
}

TEST_F(MediaSendTest, ChunksOfFramesFromTwoThreadsNeverInterleave)
{
    // Two channels of one client on one connection, fed by two provider threads.
    constexpr int kFrames = 200;
    auto feed = [this](int channel) {
        for (int i = 0; i < kFrames; ++i) {
            // Every fifth frame is an I-frame. The fake queue stays at 0, so nothing is dropped
            // and the totals below are exact.
            auto message = MediaMessage(MakeFrame(i % 5 ? kPFrame : kIFrame, 70000, uint32_t(i)), channel);
            user.Send(1, message.get());
        }
    };
    std::thread a(feed, 0), b(feed, 1);
    a.join();
    b.join();
    // Two threads with 200 frames of three chunks each make 1200 entries.
    ASSERT_EQ(sub.sent.size(), size_t(2 * kFrames * 3));
    std::vector<uint32_t> numbers;
    // Takes the entries in threes; a chunk slipped in by the other thread would show as a
    // different channel in byte 8.
    for (size_t i = 0; i < sub.sent.size(); i += 3) {
        const uint8_t channel = sub.sent[i][8];
        EXPECT_EQ(sub.sent[i + 1][8], channel);
        EXPECT_EQ(sub.sent[i + 2][8], channel);
        numbers.push_back(getU32(sub.sent[i].data() + 40));
    }
    // Numbers must rise in the order queued, from 1 to 400. Taking the number and queuing the
    // chunks therefore has to be one step under one lock; otherwise a thread could take 5 and be
    // overtaken by 6.
    for (size_t i = 0; i < numbers.size(); ++i)
        ASSERT_EQ(numbers[i], i + 1);
}

namespace {

// A real connection on an engine of its own, its peer the test's end of a socket pair:
// what the transport writes, byte for byte, directly from the sending thread or through
// the worker.
class WiredConnection {
public:
    explicit WiredConnection(bool directWrite) : m_engine(TPEngineCreate(1)), m_socket(m_engine, 7)
    {
        // The connection gets the first end and the test reads from the second.
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
        m_peer = fds[1];
        // Chosen before the socket is attached, so the mode is fixed before anything can be
        // written.
        m_socket.SetDirectWrite(directWrite);
        EXPECT_EQ(m_socket.AttachSocket(fds[0], "127.0.0.1", 1), 0);
        m_user = std::make_unique<CUserConn>(&m_socket);
    }
    ~WiredConnection()
    {
        // The user points at the socket and goes first. The socket is closed while its engine
        // still exists, and the engine goes last.
        m_user.reset();
        m_socket.Close();
        close(m_peer);
        TPEngineDestroy(m_engine);
    }
    CUserConn& User() { return *m_user; }

    // Reads until `bytes` have come or nothing came for `idleMs`.
    Frame Read(size_t bytes, int idleMs = 5000)
    {
        Frame got;
        uint8_t chunk[65536];
        for (int idle = 0; got.size() < bytes && idle < idleMs;) {
            pollfd p{m_peer, POLLIN, 0};
            // Each wait lasts about a millisecond and idle counts the fruitless ones in a row, so
            // idleMs is a rough time since the last data, not a limit for the whole read.
            if (poll(&p, 1, 1) <= 0) {
                ++idle;
                continue;
            }
            // Never takes more than is still wanted; surplus bytes stay in the socket.
            ssize_t n = recv(m_peer, chunk, std::min(sizeof chunk, bytes - got.size()), 0);
            if (n <= 0)
                break;
            idle = 0;
            got.insert(got.end(), chunk, chunk + n);
        }
        return got;
    }

private:
    // Must stay above m_socket: members are initialised in this order, and the socket is built
    // with the engine.
    TPEngine* m_engine;
    CTcpSocket m_socket;
    std::unique_ptr<CUserConn> m_user;
    int m_peer = -1;
};

// What a connection must put on the wire for `frame` as its `number`-th numbered frame.
Frame OnTheWire(Frame frame, int channel, uint32_t number)
{
    // Works out the expected bytes without the code under test. Frames that are too short, have no
    // tag or are of another type pass unchanged, and number is then ignored. The frame is a copy,
    // so the caller's stays as it was.
    if (frame.size() >= 24 && std::memcmp(frame.data(), "QVAV", 4) == 0 && (frame[4] == kIFrame || frame[4] == kPFrame)) {
        putU32(frame.data() + 8, number);
        frame[23] = HeaderChecksum(frame.data());
    }
    Frame out;
    // A 30721-byte frame gives chunks of 30720 and 1, so 30785 bytes on the wire with the two
    // headers.
    for (size_t pos = 0; pos < frame.size(); pos += 30720) {
        const size_t n = std::min<size_t>(30720, frame.size() - pos);
        Frame header(32, 0);
        header[0] = 0xBC;
        putU32(header.data() + 4, uint32_t(n));
        header[8] = uint8_t(channel);
        out.insert(out.end(), header.begin(), header.end());
        out.insert(out.end(), frame.begin() + long(pos), frame.begin() + long(pos + n));
    }
    return out;
}

} // namespace

TEST(MediaWire, DirectAndQueuedWritesGiveTheSameBytes)
{
    for (int length : {1, 30720, 30721, 61440, 1 << 20}) {
        SCOPED_TRACE(length);
        // A frame and a second one behind it: the second finds the first still leaving
        // when the socket cannot take a megabyte at once.
        std::vector<Frame> frames;
        // A frame this short can't hold the 24-byte video header, so it is plain filler and goes
        // out unnumbered.
        if (length < 24)
            frames.push_back(Frame(size_t(length), 0x42));
        else
            frames.push_back(MakeFrame(kIFrame, length, 1));
        frames.push_back(MakeFrame(kPFrame, 100, 2));
        Frame expected;
        uint32_t number = 0;
        for (const Frame& f : frames) {
            // Size alone decides here because each frame of 24 bytes or more in this list is a
            // video frame. After the 1-byte frame the P-frame is number 1, otherwise it is 2.
            const bool numbered = f.size() >= 24;
            Frame wire = OnTheWire(f, 3, numbered ? ++number : 0);
            expected.insert(expected.end(), wire.begin(), wire.end());
        }
        for (bool direct : {true, false}) {
            SCOPED_TRACE(direct ? "direct" : "queued");
            WiredConnection wired(direct);
            Frame got;
            // Reads alongside the sends, since a megabyte may not fit in the socket's buffer. The
            // main thread looks at got only after the join.
            std::thread reader([&] { got = wired.Read(expected.size()); });
            for (const Frame& f : frames) {
                auto message = MediaMessage(f, 3);
                // Sub id 0 is the main connection, the only one this user has. Both sends must
                // return 0, as a dropped frame would leave the reader short.
                EXPECT_EQ(wired.User().Send(0, message.get()), 0);
            }
            reader.join();
            ASSERT_EQ(got.size(), expected.size());
            EXPECT_TRUE(got == expected);
        }
    }
}

TEST(MediaWire, TwoFeedersOfOneConnectionNeverInterleaveChunks)
{
    // Two channels of one client on one connection, fed by two threads faster than the
    // peer reads: frames are dropped whole under congestion, never cut or mixed.
    WiredConnection wired(true);
    constexpr int kFrames = 200;
    constexpr int kLength = 70000; // three chunks
    // 70000 bytes plus three 32-byte headers, 70096 in all. Numbers and channels don't change the
    // size, so one sample serves for each frame.
    const size_t perFrame = OnTheWire(MakeFrame(kPFrame, kLength, 0), 0, 1).size();
    Frame got;
    // How many frames will be dropped isn't known beforehand, so the reader asks for all 400 and
    // gives up after about a second of silence.
    std::thread reader([&] { got = wired.Read(perFrame * 2 * kFrames, 1000); });
    auto feed = [&](int channel) {
        for (int i = 0; i < kFrames; ++i) {
            auto message = MediaMessage(MakeFrame(i % 5 ? kPFrame : kIFrame, kLength, uint32_t(i)), channel);
            wired.User().Send(0, message.get());
        }
    };
    std::thread a(feed, 0), b(feed, 1);
    a.join();
    b.join();
    reader.join();
    ASSERT_EQ(got.size() % perFrame, 0u) << "only whole frames";
    // Guards against a run in which nearly everything was dropped and the checks below had little
    // to look at.
    ASSERT_GE(got.size(), perFrame * 10);
    // Starts below 0 so that a feeder's first frame, sequence 0, passes the check.
    int last[2] = {-1, -1};
    for (size_t at = 0, frame = 1; at < got.size(); at += perFrame, ++frame) {
        const uint8_t channel = got[at + 8];
        ASSERT_LT(channel, 2);
        Frame body;
        // Follows the lengths in the chunk headers: 30752, 30752 and 8592 bytes lead exactly to
        // the start of the next frame.
        for (size_t c = at; c < at + perFrame;) {
            ASSERT_EQ(got[c], 0xBC);
            ASSERT_EQ(got[c + 8], channel) << "a chunk of the other channel inside a frame";
            const uint32_t n = getU32(got.data() + c + 4);
            body.insert(body.end(), got.begin() + long(c + 32), got.begin() + long(c + 32 + n));
            c += 32 + n;
        }
        // Dropped frames take no number, so those that arrive count up from 1 without gaps,
        // whichever feeder they came from.
        EXPECT_EQ(getU32(body.data() + 8), frame) << "one numbering per connection";
        // MakeFrame's sequence is at byte 24, behind the rewritten header, so it still shows which
        // frame the feeder sent.
        const int sequence = int(getU32(body.data() + 24));
        // Greater, not one more: a feeder's dropped frames leave gaps in its own sequence.
        EXPECT_GT(sequence, last[channel]) << "each feeder's frames in order";
        last[channel] = sequence;
        EXPECT_EQ(body[23], HeaderChecksum(body.data()));
    }
}
