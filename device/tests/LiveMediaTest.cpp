#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "DeviceTestSupport.h"
#include "MediaTestFrames.h"
#include "device/media/CChannel.h"
#include "protocol/messages/CReqLogin.h"
#include "protocol/messages/CReqRealPlay.h"
#include "provider/CAVFrame.h"
#include "provider/CFileStreamSource.h"
#include "provider/DeviceFunctions.h"
#include "provider/LoginFileInfor.h"
#include "sdk/sifton/tests/RecordedFileFixture.h"
#include "sdk/sifton/writer/CQvavWriter.h"
#include "tools/ByteOrder.h"

namespace {

struct Viewer {
    std::unique_ptr<DeviceClient> main;
    std::unique_ptr<DeviceClient> sub;
    uint32_t session = 0;
};

// What a client reads on its sub-connection up to a marker reply.
struct Received {
    std::vector<Frame> frames;
    std::vector<uint8_t> channels; // byte 8 of every chunk
    bool complete = false;         // the marker came and every chunk fitted a frame
};

} // namespace

class LiveMediaTest : public DeviceTest {
protected:
    // Logs in, opens sub-connection `channel` + 1 and asks for the channel.
    Viewer Watch(int channel)
    {
        Viewer v;
        v.main = LoggedInClient(&v.session);
        v.sub = Connect();
        EXPECT_EQ(v.sub->SubLogin(v.session, channel + 1)[0], 0xF1);
        Play(v, channel, true);
        return v;
    }

    // Real-time play for one channel, then a keep-alive: its reply, the first thing to
    // come back, shows the request was handled and answered with nothing.
    void Play(Viewer& v, int channel, bool start)
    {
        CReqRealPlay request;
        for (int c = 0; c < device->ChannelCount(); ++c)
            request.channelMap[c] = c == channel ? uint8_t(start) : 2;
        ASSERT_TRUE(v.main->Send(request));
        ASSERT_TRUE(v.main->SendBytes(RawMessage(0xA1)));
        EXPECT_EQ(v.main->ReadMessage(), RawMessage(0xB1));
    }

    void Feed(int channel, const Frame& frame)
    {
        CAVFrame f;
        f.Data = frame.data();
        f.Length = int32_t(frame.size());
        device->GetChannel(channel)->OnReceiveFrame(&f);
    }

    // Asks for a login reply on the sub-connection (it goes back there) and collects the
    // media that came before it. Everything queued earlier arrives first.
    static Received ReadUntilMarker(Viewer& v)
    {
        Received r;
        CReqLogin login;
        if (!v.sub->Send(login))
            return r;
        FrameAssembler assembler;
        bool fits = true;
        for (;;) {
            Bytes m = v.sub->ReadMessage();
            if (m.empty())
                return r;
            if (m[0] == 0xB0)
                break;
            if (m[0] != 0xBC)
                continue; // heartbeats
            r.channels.push_back(m[8]);
            fits = assembler.Add(m.data() + 32, m.size() - 32) && fits;
        }
        r.frames = std::move(assembler.frames);
        r.complete = fits;
        return r;
    }

    static uint32_t Sequence(const Frame& f) { return getU32(f.data() + 24); }
    static uint32_t Number(const Frame& f) { return getU32(f.data() + 8); }

    // The frame as it must reach a connection: its number and the checksum rewritten.
    static Frame AsSent(Frame f, uint32_t number)
    {
        putU32(f.data() + 8, number);
        f[23] = HeaderChecksum(f.data());
        return f;
    }
};

TEST_F(LiveMediaTest, AViewerReceivesTheChannelInOrderUntilItStops)
{
    StartDevice(4);
    Viewer v = Watch(1);
    std::vector<Frame> fed;
    for (uint32_t i = 0; i < 25; ++i)
        fed.push_back(MakeFrame(i % 10 == 0 ? kIFrame : kPFrame, i % 10 == 0 ? 70000 : 12000 + int(i), i));

    // The feeder plays the source's part at 25 frames a second while the client reads.
    std::thread feeder([&] {
        for (const Frame& f : fed) {
            Feed(1, f);
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
    });
    feeder.join();
    Received r = ReadUntilMarker(v);
    ASSERT_TRUE(r.complete);
    ASSERT_EQ(r.frames.size(), fed.size());
    for (size_t i = 0; i < fed.size(); ++i)
        EXPECT_EQ(r.frames[i], AsSent(fed[i], uint32_t(i + 1))) << "frame " << i;
    EXPECT_TRUE(std::all_of(r.channels.begin(), r.channels.end(), [](uint8_t c) { return c == 1; }));
    EXPECT_EQ(r.channels.size(), 25u + 3 * 2) << "the I-frames left in three chunks";

    Play(v, 1, false);
    EXPECT_EQ(device->GetChannel(1)->SubscriberCount(), 0);
    Feed(1, fed[0]);
    r = ReadUntilMarker(v);
    EXPECT_TRUE(r.complete);
    EXPECT_TRUE(r.frames.empty()) << "nothing after the stop";
}

TEST_F(LiveMediaTest, PlaybackRequestsAreNotAnswered)
{
    StartDevice(4);
    auto client = LoggedInClient();
    for (uint8_t command : {0xC2, 0xCB, 0xC9, 0xCA, 0xCC}) {
        Bytes request = RawMessage(command);
        request[8] = 1;
        ASSERT_TRUE(client->SendBytes(request));
    }
    ASSERT_TRUE(client->SendBytes(RawMessage(0xA1)));
    EXPECT_EQ(client->ReadMessage(), RawMessage(0xB1));
}

TEST_F(LiveMediaTest, AStalledViewerIsBoundedAndCostsTheOthersNothing)
{
    StartDevice(1);
    Viewer stalled = Watch(0);
    Viewer reader = Watch(0);
    constexpr int kFrames = 300;
    constexpr int kLag = 8;

    std::mutex lock;
    std::condition_variable progress;
    int readerFrames = 0;
    Received readerGot;
    std::thread readerThread([&] {
        FrameAssembler assembler;
        while (int(assembler.frames.size()) < kFrames) {
            Bytes m = reader.sub->ReadMessage();
            if (m.empty())
                break;
            if (m[0] != 0xBC)
                continue;
            if (!assembler.Add(m.data() + 32, m.size() - 32))
                break;
            std::lock_guard<std::mutex> l(lock);
            readerFrames = int(assembler.frames.size());
            progress.notify_all();
        }
        std::lock_guard<std::mutex> l(lock);
        readerGot.frames = std::move(assembler.frames);
        readerFrames = kFrames; // releases the feeder whatever happened
        progress.notify_all();
    });

    std::vector<Frame> fed;
    int maxQueued = 0;
    for (int i = 0; i < kFrames; ++i) {
        {
            // The reader stays a few frames behind at most: it must never be congested.
            std::unique_lock<std::mutex> l(lock);
            progress.wait_for(l, std::chrono::seconds(5), [&] { return readerFrames >= i - kLag; });
        }
        fed.push_back(MakeFrame(i % 25 == 0 ? kIFrame : kPFrame, 50000, uint32_t(i)));
        Feed(0, fed.back());
        maxQueued = std::max(maxQueued, device->DataCenter()->SendQueueLength(stalled.session, 1));
    }
    readerThread.join();

    ASSERT_EQ(readerGot.frames.size(), size_t(kFrames));
    for (int i = 0; i < kFrames; ++i)
        ASSERT_EQ(readerGot.frames[size_t(i)], AsSent(fed[size_t(i)], uint32_t(i + 1))) << "frame " << i;

    // At most 100 waiting buffers, the two chunks of the frame that found them, and a
    // heartbeat: about 3 MB for 30 KB chunks.
    EXPECT_GE(maxQueued, 100) << "the stalled viewer was congested";
    EXPECT_LE(maxQueued, 103);

    // What the stalled viewer got is whole frames, numbered without gaps, resuming only at
    // I-frames after a loss.
    Received got = ReadUntilMarker(stalled);
    ASSERT_TRUE(got.complete);
    ASSERT_FALSE(got.frames.empty());
    EXPECT_LT(got.frames.size(), size_t(kFrames));
    for (size_t i = 0; i < got.frames.size(); ++i) {
        const Frame& f = got.frames[i];
        EXPECT_EQ(Number(f), i + 1);
        EXPECT_EQ(f, AsSent(fed[Sequence(f)], uint32_t(i + 1)));
        if (i > 0 && Sequence(f) != Sequence(got.frames[i - 1]) + 1) {
            EXPECT_EQ(f[4], kIFrame) << "resumed on a P-frame at sequence " << Sequence(f);
        }
    }
}

TEST_F(LiveMediaTest, AClientThatLeavesLosesItsSubscriptions)
{
    StartDevice(4);
    Viewer leaving = Watch(0);
    Play(leaving, 2, true);
    Viewer staying = Watch(0);
    EXPECT_EQ(device->GetChannel(0)->SubscriberCount(), 2);
    EXPECT_EQ(device->GetChannel(2)->SubscriberCount(), 1);

    leaving.main->Close();
    EXPECT_TRUE(leaving.sub->WaitEof()); // the reaper is closing the client's connections
    device->RunTimerTick();              // waits for the reaper to finish that pass

    EXPECT_EQ(device->GetChannel(0)->Subscribers(), (Subscribers{{staying.session, 1}}));
    EXPECT_EQ(device->GetChannel(2)->SubscriberCount(), 0);
}

// A channel bound to a recorded file through liblumora.so: the viewer gets the file's
// frames in file order, looping, re-stamped for key 1.
TEST_F(LiveMediaTest, AChannelFedFromARecordedFileStreamsItInOrderLooping)
{
    StartDevice(2);
    recorded_test::TempFolder folder;
    CQvavWriter writer;
    constexpr uint32_t kFrames = 10;
    for (uint32_t n = 0; n < kFrames; ++n) {
        QvavFrameSpec spec;
        spec.type = n == 0 ? kIFrame : kPFrame;
        spec.rate = n == 0 ? 50 : 0;
        spec.length = n == 0 ? 40000 : 3000 + n;
        spec.position = n;
        writer.AddFrame(spec);
    }
    const std::string path = folder.Write("loop.qvav", writer.Bytes());
    for (bool memory : {false, true}) {
        LoginFileInfor record;
        record.FilePath = path;
        record.LoadingType = memory;
        CFileStreamSource source;
        ASSERT_EQ(DEVICE_RegisterDeviceSource(&record, &source), 1);
        Viewer v = Watch(0);
        ASSERT_EQ(DEVICE_AddStreamReceive(&source, device->GetChannel(0), 1), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        Received r = ReadUntilMarker(v);
        EXPECT_EQ(DEVICE_RemoveStreamReceive(&source, device->GetChannel(0), 1), 1);
        EXPECT_EQ(DEVICE_UnRegisterDeviceSource(&source), 1);
        ASSERT_TRUE(r.complete);
        ASSERT_GE(r.frames.size(), kFrames + 5) << "the file played past its end";
        for (size_t i = 0; i < r.frames.size(); ++i) {
            const Frame& f = r.frames[i];
            const uint32_t position = Sequence(f);
            ASSERT_LT(position, kFrames);
            if (i > 0) {
                EXPECT_EQ(position, (Sequence(r.frames[i - 1]) + 1) % kFrames) << "frame " << i;
            }
            EXPECT_EQ(f[23], HeaderChecksum(f.data()));
            const size_t offset = [&] {
                size_t o = 0;
                for (uint32_t n = 0; n < position; ++n)
                    o += n == 0 ? 40000 : 3000 + n;
                return o;
            }();
            EXPECT_TRUE(std::equal(f.begin() + 24, f.end(), writer.Bytes().begin() + ptrdiff_t(offset + 24)))
                << "frame " << i << ": the file's own bytes after the header";
        }
    }
}

TEST_F(LiveMediaTest, AChannelBoundToTheSampleRecordingStreams)
{
    StartDevice(1);
    LoginFileInfor record;
    record.FilePath = TW_SAMPLE_RECORDING;
    CFileStreamSource source;
    ASSERT_EQ(DEVICE_RegisterDeviceSource(&record, &source), 1);
    Viewer v = Watch(0);
    ASSERT_EQ(DEVICE_AddStreamReceive(&source, device->GetChannel(0), 0), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Received r = ReadUntilMarker(v);
    DEVICE_RemoveStreamReceive(&source, device->GetChannel(0), 0);
    DEVICE_ClearSrouce();
    ASSERT_TRUE(r.complete);
    ASSERT_GE(r.frames.size(), 4u);
    for (size_t i = 1; i < r.frames.size(); ++i)
        EXPECT_EQ(Sequence(r.frames[i]), Sequence(r.frames[i - 1]) + 1) << "frame " << i;
}

TEST_F(LiveMediaTest, StoppingAnotherDeviceOnTheSharedEngineCostsThisStreamNothing)
{
    StartDevice(1);
    Viewer v = Watch(0);
    // A second device on the same shared engine, with a client of its own.
    const std::string otherIp = NextTestAddress();
    const int otherPort = FreePort(otherIp);
    auto other = std::make_unique<CDevice>(1);
    ASSERT_EQ(other->Init(), 0);
    const std::u16string wide(otherIp.begin(), otherIp.end());
    ASSERT_EQ(other->Start(otherPort, wide.c_str()), 1);
    DeviceClient otherClient;
    ASSERT_TRUE(otherClient.Connect(otherIp, otherPort));
    ASSERT_EQ(otherClient.Login().size(), 32u);

    std::vector<Frame> fed;
    for (uint32_t i = 0; i < 60; ++i)
        fed.push_back(MakeFrame(i % 20 == 0 ? kIFrame : kPFrame, i % 20 == 0 ? 70000 : 9000, i));
    std::atomic<int> sent{0};
    std::thread feeder([&] {
        for (const Frame& f : fed) {
            Feed(0, f);
            sent.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    // The other device stops, uninitialises and goes while this one streams.
    while (sent.load() < 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(other->Stop(), 1);
    EXPECT_EQ(other->Uninit(), 0);
    other.reset();
    EXPECT_TRUE(otherClient.WaitEof());
    feeder.join();

    Received r = ReadUntilMarker(v);
    ASSERT_TRUE(r.complete);
    ASSERT_EQ(r.frames.size(), fed.size());
    for (size_t i = 0; i < fed.size(); ++i)
        EXPECT_EQ(r.frames[i], AsSent(fed[i], uint32_t(i + 1))) << "frame " << i;
}

// Between frames a channel keeps its subscribers' connections as it found them: one that
// closed must be looked up again, and so must one that takes its sub id anew.
TEST_F(LiveMediaTest, ASubConnectionOpenedAgainGetsTheStreamAndTheClosedOneNothing)
{
    StartDevice(1);
    Viewer reopening = Watch(0);
    Viewer steady = Watch(0);
    Feed(0, MakeFrame(kIFrame, 100, 1));
    EXPECT_EQ(ReadUntilMarker(reopening).frames.size(), 1u);

    reopening.sub->Close();
    for (int i = 0; i < 500 && device->DataCenter()->GetCounts().subs != 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(device->DataCenter()->GetCounts().subs, 1u);
    device->RunTimerTick(); // waits for the reaper: the closed connection is freed
    Feed(0, MakeFrame(kPFrame, 100, 2));

    reopening.sub = Connect();
    EXPECT_EQ(reopening.sub->SubLogin(reopening.session, 1)[0], 0xF1);
    Feed(0, MakeFrame(kIFrame, 100, 3));
    Received again = ReadUntilMarker(reopening);
    ASSERT_EQ(again.frames.size(), 1u);
    EXPECT_EQ(Sequence(again.frames[0]), 3u);
    EXPECT_EQ(Number(again.frames[0]), 1u) << "a new connection numbers from 1";
    Received all = ReadUntilMarker(steady);
    ASSERT_EQ(all.frames.size(), 3u);
    EXPECT_EQ(Sequence(all.frames[2]), 3u);
}
