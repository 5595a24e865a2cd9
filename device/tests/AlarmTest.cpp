// Alarm subscriptions, the toggling of alarm types and the reports to real clients.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ServicesTestSupport.h"
#include "device/modules/CAlarmMdl.h"
#include "tools/ByteOrder.h"

namespace {

Bytes Subscribe(uint8_t type, uint8_t operation)
{
    return Message(0x68, {{8, operation}, {12, type}});
}

Bytes Report(uint8_t type, uint8_t operation, uint32_t mask)
{
    return Message(0x69, {{8, operation}, {12, type}}, Words({mask}));
}

Bytes FibreReport(uint8_t operation, const std::string& states)
{
    std::string text;
    for (char s : states)
        text += std::string("FiberState:") + s + "\r\n";
    text += "\r\n";
    return Message(0x69, {{8, operation}, {12, 14}}, Text(text));
}

class AlarmTest : public ServicesTest {
protected:
    // A logged-in client subscribed with (type, operation); its echo is checked.
    std::unique_ptr<DeviceClient> Subscriber(uint8_t type, uint8_t operation, uint32_t* session = nullptr)
    {
        auto client = LoggedInClient(session);
        EXPECT_TRUE(client->SendBytes(Subscribe(type, operation)));
        Bytes echo = client->ReadMessage();
        EXPECT_FALSE(echo.empty());
        if (!echo.empty()) {
            EXPECT_EQ(echo[0], 0x69);
            EXPECT_EQ(echo[8], operation);
            EXPECT_EQ(echo[12], type);
        }
        return client;
    }
    int Raise(int type, std::vector<int> channels)
    {
        return device->RaiseAlarm(type, channels.data(), int(channels.size()));
    }
    size_t Subscribers()
    {
        std::lock_guard<std::mutex> alarm(device->AlarmLock());
        return device->Alarm() ? device->Alarm()->SubscriberCount() : 0;
    }
};

TEST_F(AlarmTest, RaisingATypeNobodySubscribedToSendsNothing)
{
    StartServicesDevice(4);
    auto client = LoggedInClient();
    EXPECT_EQ(Raise(2, {0, 1}), 0);
    // The next message the client sees is the echo of its own later request.
    ASSERT_TRUE(client->SendBytes(Subscribe(3, 2)));
    EXPECT_EQ(client->ReadMessage(), Report(3, 2, 0));
    EXPECT_EQ(Raise(2, {0, 1}), 0); // type 2 is still unknown to the device
    EXPECT_EQ(Raise(3, {1}), 1);
    EXPECT_EQ(client->ReadMessage(), Report(3, 2, 0x2));
}

TEST_F(AlarmTest, EachRaiseTogglesTheTypeAndReportsTheNewState)
{
    const struct {
        const char* name;
        uint8_t operation;
        uint32_t onMask;
    } cases[] = {
        {"operation 2 switches channels on", 2, 0x3},
        {"operation 5 switches channels on", 5, 0x3},
        {"operation 3 switches them off", 3, 0},
        {"operation 1 switches them off", 1, 0},
    };
    for (const auto& c : cases) {
        StartServicesDevice(4);
        auto client = Subscriber(2, c.operation);
        for (int round = 0; round < 3; ++round) {
            EXPECT_EQ(Raise(2, {0, 1}), 1) << c.name;
            const uint32_t mask = round % 2 == 0 ? c.onMask : 0;
            EXPECT_EQ(client->ReadMessage(), Report(2, 2, mask)) << c.name << ", raise " << round;
        }
        client.reset();
        StopDevice();
    }
}

TEST_F(AlarmTest, ChannelsOutsideTheDeviceAreIgnored)
{
    StartServicesDevice(4);
    auto client = Subscriber(3, 2); // the request names channels 0-15
    EXPECT_EQ(Raise(3, {1, 5, -1, 4, 3}), 1);
    EXPECT_EQ(client->ReadMessage(), Report(3, 2, 0x0A));
}

TEST_F(AlarmTest, DiskFullCarriesAllOnesOnAndOff)
{
    StartServicesDevice(16);
    auto client = Subscriber(6, 2);
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(Raise(6, {1}), 1);
        EXPECT_EQ(client->ReadMessage(), Report(6, 2, 0xFFFFFFFF)) << round;
    }
}

TEST_F(AlarmTest, FibreStateTravelsUnderAHeader)
{
    StartServicesDevice(4);
    auto client = LoggedInClient();
    ASSERT_TRUE(client->SendBytes(Subscribe(14, 2)));
    EXPECT_EQ(client->ReadMessage(), FibreReport(2, "1111"));
    EXPECT_EQ(Raise(14, {1}), 1);
    Bytes on = client->ReadMessage();
    EXPECT_EQ(on, FibreReport(2, "1011"));
    EXPECT_EQ(on.size(), 32u + 58u);
    EXPECT_EQ(Raise(14, {1}), 1);
    EXPECT_EQ(client->ReadMessage(), FibreReport(2, "1111"));
    // The connection's framing is intact: an ordinary request is still answered.
    ASSERT_TRUE(client->SendBytes(Message(0xA4, {{8, 3}})));
    EXPECT_EQ(client->ReadMessage().size(), 32u + 144u);
}

TEST_F(AlarmTest, FibreStateOfADeviceWithoutChannels)
{
    StartServicesDevice(0);
    auto client = LoggedInClient();
    ASSERT_TRUE(client->SendBytes(Subscribe(14, 2)));
    EXPECT_EQ(client->ReadMessage(), FibreReport(2, ""));
    EXPECT_EQ(Raise(14, {0}), 1);
    EXPECT_EQ(client->ReadMessage(), FibreReport(2, ""));
}

TEST_F(AlarmTest, TypeWithoutAReportSendsNothingAndRaisesFail)
{
    StartServicesDevice(4);
    auto client = LoggedInClient();
    ASSERT_TRUE(client->SendBytes(Subscribe(5, 2))); // no echo: nothing to encode
    EXPECT_EQ(Raise(5, {0}), 0);                     // every send fails
    ASSERT_TRUE(client->SendBytes(Subscribe(1, 2)));
    EXPECT_EQ(client->ReadMessage(), Report(1, 2, 0)); // nothing came before this echo
}

TEST_F(AlarmTest, EverySubscriberGetsEveryReportInKeyOrder)
{
    StartServicesDevice(8);
    uint32_t keyA = 0, keyB = 0;
    auto a = Subscriber(2, 2, &keyA);
    auto b = Subscriber(2, 2, &keyB);
    ASSERT_NE(keyA, keyB);
    EXPECT_EQ(Subscribers(), 2u);
    // A request from any client changes the channels for all.
    ASSERT_TRUE(b->SendBytes(Subscribe(2, 3)));
    EXPECT_EQ(b->ReadMessage(), Report(2, 3, 0));
    EXPECT_EQ(Raise(2, {0}), 1);
    EXPECT_EQ(a->ReadMessage(), Report(2, 2, 0));
    EXPECT_EQ(b->ReadMessage(), Report(2, 2, 0));
    ASSERT_TRUE(a->SendBytes(Subscribe(2, 2)));
    EXPECT_EQ(a->ReadMessage(), Report(2, 2, 0));
    EXPECT_EQ(Raise(2, {0}), 1); // off
    EXPECT_EQ(Raise(2, {0}), 1); // on
    for (auto* client : {a.get(), b.get()}) {
        EXPECT_EQ(client->ReadMessage(), Report(2, 2, 0));
        EXPECT_EQ(client->ReadMessage(), Report(2, 2, 0x1));
    }
    EXPECT_EQ(Subscribers(), 2u); // a repeated request adds no second entry
}

TEST_F(AlarmTest, ClosedConnectionsLeaveTheSubscriberSet)
{
    StartServicesDevice(4);
    uint32_t keyA = 0, keyB = 0;
    auto a = Subscriber(2, 2, &keyA);
    auto b = Subscriber(2, 2, &keyB);
    auto& later = keyA > keyB ? a : b;
    auto& earlier = keyA > keyB ? b : a;
    later->Close();
    EXPECT_TRUE(Eventually([&] { return Subscribers() == 1; }));
    // The remaining subscriber is now the last in order, so the raise reports success.
    EXPECT_EQ(Raise(2, {0}), 1);
    EXPECT_EQ(earlier->ReadMessage(), Report(2, 2, 0x1));
    earlier->Close();
    EXPECT_TRUE(Eventually([&] { return Subscribers() == 0; }));
    EXPECT_EQ(Raise(2, {0}), 1); // no subscriber: nothing to fail
}

TEST_F(AlarmTest, StopForgetsStatesButKeepsChannelFlags)
{
    StartServicesDevice(4);
    {
        auto client = Subscriber(2, 2);
        EXPECT_EQ(Raise(2, {0}), 1); // on
        EXPECT_EQ(client->ReadMessage(), Report(2, 2, 0x1));
    }
    ASSERT_EQ(device->Stop(), 1);
    EXPECT_EQ(Raise(2, {0}), 0); // not started
    std::u16string wide(ip.begin(), ip.end());
    ASSERT_EQ(device->Start(port, wide.c_str()), 1);
    EXPECT_EQ(Raise(2, {0}), 1); // the flags survived: the type is known, no subscriber yet
    auto client = Subscriber(2, 2);
    // That first raise after the restart switched the type on, whatever it was before.
    EXPECT_EQ(Raise(2, {0}), 1);
    EXPECT_EQ(client->ReadMessage(), Report(2, 2, 0));
    EXPECT_EQ(Raise(2, {0}), 1);
    EXPECT_EQ(client->ReadMessage(), Report(2, 2, 0x1));
}

TEST_F(AlarmTest, RaisesFromTwoThreadsWhileClientsSubscribe)
{
    StartServicesDevice(8);
    constexpr int kClients = 4;
    constexpr int kRaises = 150;
    std::vector<std::unique_ptr<DeviceClient>> clients;
    for (int i = 0; i < kClients; ++i)
        clients.push_back(LoggedInClient());
    auto first = Subscriber(2, 2);

    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, t] {
            std::vector<int> channels{t, t + 2};
            for (int i = 0; i < kRaises; ++i)
                device->RaiseAlarm(2, channels.data(), int(channels.size()));
        });
    // Each client subscribes while reports go out, and reads until its echo arrives.
    std::vector<std::thread> readers;
    for (auto& client : clients)
        readers.emplace_back([&client] {
            ASSERT_TRUE(client->SendBytes(Subscribe(2, 2)));
            for (;;) {
                Bytes m = client->ReadMessage();
                ASSERT_EQ(m.size(), 36u);
                if (m[8] == 2 && m[12] == 2 && getU32(m.data() + 32) == 0 && m[13] == 0)
                    break; // the echo or an "off" report; either shows the stream is whole
            }
        });
    for (auto& t : threads)
        t.join();
    for (auto& r : readers)
        r.join();
    EXPECT_EQ(Subscribers(), size_t(kClients + 1));
    // 300 toggles leave the type off: the next raise reports channel 0 on to everyone.
    EXPECT_EQ(Raise(2, {0}), 1);
}

} // namespace
