/*
 * Checks who is subscribed to a channel's live stream, first on CChannel alone and then through
 * the real-play module. The fixture encodes a request, parses it into a work item and calls
 * OnRealPlay directly, so no socket or router takes part; the effect is read back from the
 * channels' subscriber lists. With 8 channels a request is a map with one entry per channel, with
 * 32 it names a single channel, and the sub id follows a different rule in each case.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "DeviceTestSupport.h"
#include "MediaTestFrames.h"
#include "device/media/CChannel.h"
#include "device/routing/CInnerWorkStream.h"
#include "device/modules/CPlayBackMdl.h"
#include "device/modules/CRealPlayMdl.h"
#include "provider/CAVFrame.h"
#include "protocol/messages/CReqRealPlay.h"


TEST(ChannelSubscribersTest, AClientKeepsTheSubIdOfItsFirstRequest)
{
    CChannel channel(nullptr, 0);
    EXPECT_EQ(channel.AddSubscriber(2, 10), 1);
    EXPECT_EQ(channel.AddSubscriber(5, 10), 1) << "already subscribed counts as success";
    EXPECT_EQ(channel.AddSubscriber(2, 11), 1);
    EXPECT_EQ(channel.Subscribers(), (Subscribers{{10, 2}, {11, 2}}));

    // The arguments are key then sub id, the reverse of AddSubscriber. Sub id 5 was not stored for
    // key 10, so the call returns 1 but removes nothing.
    EXPECT_EQ(channel.RemoveSubscriber(10, 5), 1);
    EXPECT_EQ(channel.Subscribers(), (Subscribers{{10, 2}, {11, 2}})) << "removing needs the first sub id";
    channel.RemoveSubscriber(10, 2);
    EXPECT_EQ(channel.Subscribers(), (Subscribers{{11, 2}}));

    EXPECT_EQ(channel.RemoveConnection(11), 1);
    EXPECT_EQ(channel.SubscriberCount(), 0);
}

TEST(ChannelSubscribersTest, AChannelWithoutSubscribersEncodesNothing)
{
    CChannel channel(nullptr, 0); // no device: anything beyond the empty-list test would crash
    CAVFrame frame;
    uint8_t bytes[64] = {};
    frame.Data = bytes;
    frame.Length = sizeof bytes;
    EXPECT_EQ(channel.OnReceiveFrame(&frame), 0);
}

class RealPlayModuleTest : public DeviceTest {
protected:
    static constexpr uint32_t kKey = 0x1234;

    int Request(CReqRealPlay& request, uint32_t key = kKey)
    {
        Bytes bytes = Encoded(request);
        return Deliver(bytes, key);
    }
    int Deliver(Bytes& bytes, uint32_t key = kKey)
    {
        // Key, sub id 0, no connection, and marked as bound, as CTcpSocket::OnPacket does for a
        // socket that has a role.
        CRefPtr<CInnerWorkStream> item(new CInnerWorkStream(key, 0, nullptr, true));
        EXPECT_EQ(item->request.Parse(bytes.data(), int(bytes.size()), 1), 0);
        int result = device->RealPlay()->OnRealPlay(item);
        EXPECT_EQ(item->replyBuffer.get(), nullptr) << "nothing is answered at version 5";
        return result;
    }
    Subscribers Of(int channel) { return device->GetChannel(channel)->Subscribers(); }
};

TEST_F(RealPlayModuleTest, TheChannelMapStartsStopsAndLeavesChannels)
{
    StartDevice(8);
    for (int c : {1, 2, 4})
        device->GetChannel(c)->AddSubscriber(c + 1, kKey);
    device->GetChannel(1)->AddSubscriber(2, 99); // another client

    CReqRealPlay request;
    // 1 starts, 0 stops and 2 leaves a channel as it is; a started channel c gets sub id c + 1.
    // Channel 1 loses kKey but keeps client 99, and channel 4, whose entry is not set here, is
    // stopped.
    const uint8_t map[] = {1, 0, 2, 1};
    std::copy(std::begin(map), std::end(map), request.channelMap);
    request.channelMap[9] = 1; // beyond the device's channels: never read
    Request(request);

    const std::vector<Subscribers> expected = {
        {{kKey, 1}}, {{99, 2}}, {{kKey, 3}}, {{kKey, 4}}, {}, {}, {}, {},
    };
    for (int c = 0; c < 8; ++c)
        EXPECT_EQ(Of(c), expected[size_t(c)]) << "channel " << c;

    Request(request);
    EXPECT_EQ(Of(0), (Subscribers{{kKey, 1}})) << "a repeated start changes nothing";
}

TEST_F(RealPlayModuleTest, LargeDevicesNameOneChannelAndItsSubId)
{
    StartDevice(32);
    CReqRealPlay text;
    text.form = CReqRealPlay::FORM_BODY_TEXT;
    text.channel = 20;
    text.start = 1;
    Request(text);
    // Here the sub id equals the channel number, 20, not 21 as the map form would give.
    EXPECT_EQ(Of(20), (Subscribers{{kKey, 20}}));

    text.start = 0;
    Request(text);
    EXPECT_TRUE(Of(20).empty());

    CReqRealPlay monitor; // the 0xF4 Monitor.General form
    monitor.form = CReqRealPlay::FORM_TEXT;
    monitor.channel = 17;
    monitor.start = 1;
    Request(monitor);
    EXPECT_EQ(Of(17), (Subscribers{{kKey, 17}}));

    text.channel = 32;
    text.start = 1;
    EXPECT_EQ(Request(text), -1);
    text.channel = -1;
    EXPECT_EQ(Request(text), -1);

    // The binary form carries no single channel: it reads as a stop of channel 0, sub id 0.
    device->GetChannel(0)->AddSubscriber(0, kKey);
    CReqRealPlay binary;
    // Taken as a map, this entry would start channel 0 and leave a subscriber there.
    binary.channelMap[0] = 1;
    Request(binary);
    EXPECT_TRUE(Of(0).empty());
}

TEST_F(RealPlayModuleTest, OtherMessagesOfTheGroupTouchNoSubscription)
{
    StartDevice(4);
    device->GetChannel(0)->AddSubscriber(1, kKey);
    // Zeros read as a channel map would mean stop, and sub id 1 is the one a stop of channel 0
    // matches, so a mistaken dispatch would empty the list.
    Bytes data = RawMessage(0xBC, Bytes(40, 0)); // a media message sent by a client
    Deliver(data);
    EXPECT_EQ(Of(0), (Subscribers{{kKey, 1}}));
}
