#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "ServicesTestSupport.h"
#include "net/TPTCPClient.h"
#include "tools/ByteOrder.h"

namespace {

// A configuration query whose reply echoes bytes 17 and 18: the request's number.
Bytes NumberedQuery(int i)
{
    return Message(0xA3, {{16, 127}, {17, uint8_t(i & 0xFF)}, {18, uint8_t((i >> 8) & 0xFF)}});
}

} // namespace

// A client that writes 5000 requests before it reads one reply: the device stops reading
// it while its replies are backed up, so every request is answered, in order, with the
// queued bytes bounded, and another client of the device is served meanwhile.
TEST_F(ServicesTest, APipeliningClientGetsEveryReplyInOrderAndSlowsOnlyItself)
{
    StartServicesDevice(4);
    uint32_t session = 0;
    auto pipeliner = LoggedInClient(&session);
    auto other = LoggedInClient();
    ASSERT_TRUE(pipeliner && other);

    constexpr int kRequests = 5000;
    Bytes all;
    for (int i = 0; i < kRequests; ++i) {
        Bytes one = NumberedQuery(i);
        all.insert(all.end(), one.begin(), one.end());
    }
    std::atomic<bool> done{false};
    std::atomic<int64_t> maxHeld{0};
    std::thread sampler([&] {
        while (!done.load()) {
            maxHeld.store(std::max(maxHeld.load(), device->DataCenter()->HeldBytes(session, 0)));
            std::this_thread::yield();
        }
    });
    std::thread writer([&] { EXPECT_TRUE(pipeliner->SendBytes(all)); });

    // The pipeliner is backed up and not reading; the other client is answered all the same.
    ASSERT_TRUE(Eventually([&] { return device->DataCenter()->SendQueueLength(session, 0) > 100; }));
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(other->SendBytes(RawMessage(0xA1)));
        Bytes reply = other->ReadMessage();
        ASSERT_EQ(reply.size(), 32u) << i;
        EXPECT_EQ(reply[0], 0xB1);
    }

    for (int i = 0; i < kRequests; ++i) {
        Bytes reply = pipeliner->ReadMessage();
        ASSERT_GE(reply.size(), 32u) << "reply " << i;
        ASSERT_EQ(reply[0], 0xB3);
        ASSERT_EQ(reply[17] | (reply[18] << 8), i & 0xFFFF) << "out of order";
    }
    writer.join();
    done = true;
    sampler.join();
    // The bound, plus the one reply that may cross it.
    EXPECT_LE(maxHeld.load(), NET_TOOL::TPTCPClient::kHoldBytes + 64 * 1024);
    EXPECT_EQ(Counts().lostReplies, 0u);
}
