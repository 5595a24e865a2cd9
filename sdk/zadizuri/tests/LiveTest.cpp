/*
 * Plays live media from a real in-process device through the exported SDK calls and checks what
 * reaches the callbacks. A test logs in, starts a play, sets a recorder as its callback, waits
 * until the device counts the subscriber, and only then feeds frames. The later tests turn to how
 * plays end: by a stop, from inside a callback, by a lost device, by logout or by cleanup.
 * Callbacks arrive on other threads, so the tests share atomics with them and wait for conditions
 * before they look at results.
 */
#include "SdkTestSupport.h"

#include "device/media/CChannel.h"

namespace {

// What a viewer of the device gets back: the device renumbers video frames (bytes 8-11)
// and re-sums their header (byte 23).
Frame Masked(Frame frame)
{
    // Byte 23 is the last one touched, hence the minimum of 24. Blocks without the QVAV mark stay
    // as they are and are compared byte for byte.
    if (frame.size() >= 24 && std::memcmp(frame.data(), "QVAV", 4) == 0) {
        std::memset(frame.data() + 8, 0, 4);
        frame[23] = 0;
    }
    return frame;
}

class LiveTest : public SdkTest {
protected:
    // Uses EXPECT because the ASSERT macros need a void function; on failure it returns 0. The
    // recorder's address travels as the user value, so the recorder must outlive the play's
    // callbacks.
    int32_t Play(int32_t login, int channel, FrameRecorder* recorder)
    {
        int32_t play = ZdzStartLive(login, channel, 0);
        EXPECT_NE(play, 0);
        if (play) {
            EXPECT_EQ(ZdzSetLiveCallback(play, &FrameRecorder::Callback, reinterpret_cast<uintptr_t>(recorder), 0x1f),
                      1);
        }
        return play;
    }
};

} // namespace

TEST_F(LiveTest, BlocksOfEverySizeArriveWhole)
{
    RunningDevice device(4);
    int32_t login = LoginTo(device);
    FrameRecorder recorder;
    int32_t play = Play(login, 1, &recorder);
    ASSERT_TRUE(device.WaitSubscribers(1, 1));
    EXPECT_EQ(device.device->Channels[1]->Subscribers()[0].second, 2); // channel 1 on sub-connection 2

    // Each multiple of the chunk size leaves when the next frame begins.
    std::vector<Frame> fed = {MakeFrame(0xFD, 100, 1),     MakeFrame(0xFC, 30720, 2), MakeFrame(0xFC, 30, 3),
                              MakeFrame(0xFC, 30721, 4),   MakeFrame(0xFD, 61440, 5), MakeFrame(0xFC, 40, 6),
                              MakeFrame(0xFD, 1000000, 7), Frame(777, 0x5A),          MakeFrame(0x02, 500, 8)};
    for (const Frame& f : fed)
        device.Feed(1, f);
    ASSERT_TRUE(recorder.WaitFor(fed.size()));
    auto got = recorder.Frames();
    ASSERT_EQ(got.size(), fed.size());
    for (size_t i = 0; i < fed.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Masked(got[i]), Masked(fed[i]));
    }
    EXPECT_EQ(ZdzStopLive(play), 1);
    EXPECT_TRUE(device.WaitSubscribers(1, 0));
    // The handle died with the first stop, so stopping it again or setting a callback on it gives
    // 0.
    EXPECT_EQ(ZdzStopLive(play), 0);
    EXPECT_EQ(ZdzSetLiveCallback(play, &FrameRecorder::Callback, 0, 0), 0);
}

TEST_F(LiveTest, OneLoginServesEveryChannelAndEveryPlayOfIt)
{
    RunningDevice device(4);
    int32_t login = LoginTo(device);
    FrameRecorder a, b, c;
    int32_t playA = Play(login, 0, &a);
    int32_t playB = Play(login, 0, &b); // shares channel 0's sub-connection
    int32_t playC = Play(login, 2, &c);
    ASSERT_TRUE(device.WaitSubscribers(0, 1));
    ASSERT_TRUE(device.WaitSubscribers(2, 1));
    // Three plays, yet two sub-connections: the device sends channel 0 once and the SDK hands each
    // frame to both plays.
    EXPECT_EQ(device.device->DataCenter()->GetCounts().subs, 2u);
    EXPECT_NE(playA, playB);

    device.Feed(0, MakeFrame(0xFD, 200, 1));
    device.Feed(2, MakeFrame(0xFD, 300, 2));
    ASSERT_TRUE(a.WaitFor(1));
    ASSERT_TRUE(b.WaitFor(1));
    ASSERT_TRUE(c.WaitFor(1));
    EXPECT_EQ(c.Frames()[0].size(), 300u); // media goes by its connection

    // Stopping one play of a channel leaves the other; stopping channel 0 leaves channel 2.
    EXPECT_EQ(ZdzStopLive(playA), 1);
    // The device still has its one subscriber on channel 0, now serving playB alone.
    device.Feed(0, MakeFrame(0xFD, 201, 3));
    ASSERT_TRUE(b.WaitFor(2));
    EXPECT_EQ(device.device->Channels[0]->SubscriberCount(), 1);
    EXPECT_EQ(ZdzStopLive(playB), 1);
    EXPECT_TRUE(device.WaitSubscribers(0, 0));
    device.Feed(2, MakeFrame(0xFD, 301, 4));
    ASSERT_TRUE(c.WaitFor(2));
    // b has received the 201-byte frame, so channel 0 did deliver after playA stopped, and a still
    // holds only its first frame.
    EXPECT_EQ(a.Count(), 1u);
    EXPECT_EQ(ZdzStopLive(playC), 1);
    EXPECT_TRUE(WaitUntil([&] { return device.device->DataCenter()->GetCounts().subs == 0; }));
}

TEST_F(LiveTest, LargeDevicesPlayChannelZeroOnTheMainConnection)
{
    RunningDevice device(20);
    int32_t login = LoginTo(device);
    FrameRecorder zero, seventeen;
    int32_t play0 = Play(login, 0, &zero);
    int32_t play17 = Play(login, 17, &seventeen);
    ASSERT_TRUE(device.WaitSubscribers(0, 1));
    ASSERT_TRUE(device.WaitSubscribers(17, 1));
    // With 20 channels the sub-connection number equals the channel, 0 being the main connection.
    // On the 4-channel device above, channel 1 was on number 2, one higher.
    EXPECT_EQ(device.device->Channels[0]->Subscribers()[0].second, 0);
    EXPECT_EQ(device.device->Channels[17]->Subscribers()[0].second, 17);
    device.Feed(0, MakeFrame(0xFD, 100, 1));
    device.Feed(17, MakeFrame(0xFD, 170, 2));
    ASSERT_TRUE(zero.WaitFor(1));
    ASSERT_TRUE(seventeen.WaitFor(1));
    EXPECT_EQ(zero.Frames()[0].size(), 100u);
    EXPECT_EQ(seventeen.Frames()[0].size(), 170u);
    EXPECT_EQ(ZdzStopLive(play17), 1);
    EXPECT_TRUE(device.WaitSubscribers(17, 0));
    EXPECT_EQ(ZdzStopLive(play0), 1);
    EXPECT_TRUE(device.WaitSubscribers(0, 0));
}

TEST_F(LiveTest, RefusesChannelsTheDeviceLacks)
{
    RunningDevice device(4);
    int32_t login = LoginTo(device);
    // Four channels are numbered 0 to 3, so 4 is the first one out of range. The last call uses a
    // login handle that does not exist.
    EXPECT_EQ(ZdzStartLive(login, 4, 0), 0);
    EXPECT_EQ(ZdzStartLive(login, -1, 0), 0);
    EXPECT_EQ(ZdzStartLive(login + 1000, 0, 0), 0);
}

TEST_F(LiveTest, StopWaitsForTheCallbackInFlightAndNoneStartsAfter)
{
    RunningDevice device(1);
    int32_t login = LoginTo(device);
    FrameRecorder recorder;
    std::atomic<bool> inCallback{false}, stopped{false}, lateCallback{false};
    // The sleep keeps each callback running for 100 ms, so the stop below comes while one is in
    // flight. A callback that begins once stopped is set raises lateCallback.
    recorder.onFrame = [&](int32_t) {
        if (stopped.load())
            lateCallback = true;
        inCallback = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        inCallback = false;
    };
    int32_t play = Play(login, 0, &recorder);
    ASSERT_TRUE(device.WaitSubscribers(0, 1));
    std::atomic<bool> feeding{true};
    // Feeds from a second thread, since this one will be held in ZdzStopLive. The cap of 2000
    // frames ends the loop even if feeding were never cleared.
    std::thread feeder([&] {
        for (uint32_t i = 0; feeding.load() && i < 2000; ++i) {
            device.Feed(0, MakeFrame(0xFD, 1000, i));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    ASSERT_TRUE(WaitUntil([&] { return inCallback.load(); }));
    EXPECT_EQ(ZdzStopLive(play), 1);
    stopped = true;
    // ZdzStopLive must have waited for the running callback; had it returned early, inCallback
    // would still be true.
    EXPECT_FALSE(inCallback.load());
    // Frames keep coming for another 100 ms after the stop, so a callback that wrongly survived it
    // would have something to deliver.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    feeding = false;
    feeder.join();
    EXPECT_FALSE(lateCallback.load());
}

TEST_F(LiveTest, APlayMayStopItselfOrItsLoginInsideItsCallback)
{
    RunningDevice device(2);
    int32_t login = LoginTo(device);
    FrameRecorder self, other;
    std::atomic<int> stopResult{-1}, logoutResult{-1};
    int32_t selfPlay = 0;
    self.onFrame = [&](int32_t play) {
        // The value -1 means not yet tried, so just the first frame stops the play. A stop here
        // must not wait for the callback in flight, since that is the very callback making the
        // call.
        if (stopResult.load() == -1)
            stopResult = ZdzStopLive(play);
    };
    selfPlay = Play(login, 0, &self);
    ASSERT_TRUE(device.WaitSubscribers(0, 1));
    device.Feed(0, MakeFrame(0xFD, 100, 1));
    ASSERT_TRUE(WaitUntil([&] { return stopResult.load() != -1; }));
    EXPECT_EQ(stopResult.load(), 1);
    EXPECT_TRUE(device.WaitSubscribers(0, 0));

    // The same from one level up: the callback ends the login that owns its play, again without
    // waiting for itself.
    other.onFrame = [&](int32_t) {
        if (logoutResult.load() == -1)
            logoutResult = ZdzLogout(login);
    };
    Play(login, 1, &other);
    ASSERT_TRUE(device.WaitSubscribers(1, 1));
    device.Feed(1, MakeFrame(0xFD, 100, 2));
    ASSERT_TRUE(WaitUntil([&] { return logoutResult.load() != -1; }));
    EXPECT_EQ(logoutResult.load(), 1);
    EXPECT_TRUE(WaitUntil([&] { return device.device->DataCenter()->GetCounts().users == 0; }));
    EXPECT_EQ(ZdzStopLive(selfPlay), 0);
    // A logout is the caller's own wish, so it is not reported as a loss, not even when made from
    // a callback.
    EXPECT_TRUE(losses.Lost().empty());
}

TEST_F(LiveTest, ALostDeviceIsReportedOnceOnTheDispatcherAndItsHandlesDie)
{
    auto device = std::make_unique<RunningDevice>(4);
    const std::string ip = device->ip;
    const int port = device->port;
    const std::string given = ip + " "; // the text as given, blank included
    // Inside the callback every call works; the lost handles are already dead.
    std::atomic<int32_t> playA{0};
    std::atomic<int> stopInside{-1};
    // The recorder runs onLost before it stores the loss, so once WaitFor returns stopInside is
    // set. A result of 0 instead of the initial -1 shows that the call was made and found the play
    // already dead.
    losses.onLost = [&](const LostLogin&) { stopInside = ZdzStopLive(playA.load()); };
    int error = 0;
    int32_t login = ZdzLogin(given.c_str(), uint16_t(port), "", "", nullptr, &error);
    ASSERT_NE(login, 0);
    FrameRecorder a, b;
    playA = Play(login, 0, &a);
    int32_t playB = Play(login, 1, &b);
    ASSERT_TRUE(device->WaitSubscribers(1, 1));
    device->Stop(); // all connections close at once
    ASSERT_TRUE(losses.WaitFor(1));
    // The main connection and two sub-connections break together. The pause leaves time for a
    // second report, which would make the count below wrong.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto lost = losses.Lost();
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0].login, login);
    EXPECT_EQ(lost[0].ip, given);
    EXPECT_EQ(lost[0].port, port);
    // The report comes on a thread other than the one that made the SDK calls.
    EXPECT_NE(losses.callbackThread, std::this_thread::get_id());
    EXPECT_EQ(stopInside.load(), 0);
    EXPECT_EQ(ZdzStopLive(playB), 0);
    EXPECT_EQ(ZdzLogout(login), 0);
    EXPECT_EQ(ZdzStartLive(login, 0, 0), 0);
}

TEST_F(LiveTest, LogoutAndCleanupGiveNoCallback)
{
    RunningDevice device(2);
    int32_t first = LoginTo(device);
    FrameRecorder recorder;
    Play(first, 0, &recorder);
    ASSERT_TRUE(device.WaitSubscribers(0, 1));
    // Ends one login by logout and the next by cleanup while each has a play running; neither way
    // may look like a loss.
    EXPECT_EQ(ZdzLogout(first), 1);
    int32_t second = LoginTo(device);
    Play(second, 1, &recorder);
    ASSERT_TRUE(device.WaitSubscribers(1, 1));
    EXPECT_EQ(ZdzCleanup(), 1);
    EXPECT_TRUE(WaitUntil([&] { return device.device->DataCenter()->GetCounts().users == 0; }));
    // A wrong report could arrive late, so the list is read only after a pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(losses.Lost().empty());
    EXPECT_EQ(ZdzStartLive(second, 0, 0), 0);
}
