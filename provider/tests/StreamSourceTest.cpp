/*
 * Checks how a source hands one frame to several receivers: the order of the key groups, repeated
 * attachments, and attaching, detaching or sending from several threads. The fixture holds the
 * source, the bytes of the latest frame and a log shared by the recording receivers; tests send a
 * frame, then compare the log's order, data pointers and bytes. The threaded tests use receivers
 * that block or count with their own synchronisation, since the log is a plain vector.
 */
#include "provider/CStreamSource.h"
#include "provider/tests/FrameTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace provider_test;

namespace {

// Replaces just the login calls, so attaching, detaching and SendFrame run the base class code.
class FakeSource : public CStreamSource {
public:
    long Login(LoginInfor* login) override
    {
        login_ = login;
        return 1;
    }
    bool LoginOut() override { return true; }
};

class StreamSourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fixed zone keeps local-time conversions the same on every machine; tzset makes the C
        // library take up the new TZ.
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void Send(size_t size = 100)
    {
        // The bytes live in the fixture because tests compare delivered pointers with
        // frameBytes_.data() after the call. The next Send replaces them, so such a comparison
        // holds for the latest frame only.
        frameBytes_ = MakeFrameBytes(size);
        CAVFrame frame = FrameOver(frameBytes_);
        source_.SendFrame(&frame);
    }
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const auto& d : log_)
            names.push_back(d.receiver);
        return names;
    }

    FakeSource source_;
    std::vector<uint8_t> frameBytes_;
    std::vector<Delivery> log_;
};

TEST_F(StreamSourceTest, GroupsDeliverInAscendingKeyOrderPlainOnlyForKeyZero)
{
    // Attached as 3, 0, 1, -1, 0, so the expected order cannot come from attachment order alone;
    // the two receivers under key 0 show that a group keeps its own.
    RecordingReceiver r3("k3", &log_), r0a("k0a", &log_), r1("k1", &log_), rNeg("k-1", &log_),
        r0b("k0b", &log_);
    source_.AddStreamReceiver(&r3, 3);
    source_.AddStreamReceiver(&r0a, 0);
    source_.AddStreamReceiver(&r1, 1);
    source_.AddStreamReceiver(&rNeg, -1);
    source_.AddStreamReceiver(&r0b, 0);

    Send();

    EXPECT_EQ(Names(), (std::vector<std::string>{"k-1", "k0a", "k0b", "k1", "k3"}));
    ASSERT_EQ(log_.size(), 5u);
    // Entries 1 and 2 are the key 0 receivers: an equal pointer means they saw the caller's buffer
    // itself, not a copy.
    EXPECT_EQ(log_[1].data, frameBytes_.data());
    EXPECT_EQ(log_[2].data, frameBytes_.data());
    EXPECT_EQ(log_[1].bytes, frameBytes_);
    // Each other key has its own filter, so its own copy.
    EXPECT_NE(log_[0].data, frameBytes_.data());
    EXPECT_NE(log_[3].data, frameBytes_.data());
    EXPECT_NE(log_[4].data, frameBytes_.data());
    EXPECT_NE(log_[0].data, log_[3].data);
    EXPECT_NE(log_[3].data, log_[4].data);
    // Byte 23 has to match the sum over the header each receiver saw, so a filter that alters the
    // header must also renew it.
    for (size_t i : {0u, 3u, 4u})
        EXPECT_EQ(log_[i].bytes[23], HeaderSum(log_[i].bytes.data()));
}

TEST_F(StreamSourceTest, AttachmentsCountAndDetachRemovesOneAtATime)
{
    RecordingReceiver r("r", &log_);
    source_.AddStreamReceiver(&r, 0);
    source_.AddStreamReceiver(&r, 0);
    source_.AddStreamReceiver(&r, 1);
    Send();
    ASSERT_EQ(log_.size(), 3u);
    EXPECT_EQ(log_[0].data, frameBytes_.data());
    EXPECT_EQ(log_[1].data, frameBytes_.data());
    EXPECT_NE(log_[2].data, frameBytes_.data());

    log_.clear();
    // One of two attachments under key 0 goes, and the only one under key 1, which leaves one
    // plain delivery. The result tells whether the key has a group, not whether a receiver was
    // taken out.
    EXPECT_TRUE(source_.RemoveStreamReceiver(&r, 0));
    EXPECT_TRUE(source_.RemoveStreamReceiver(&r, 1));
    EXPECT_TRUE(source_.RemoveStreamReceiver(&r, 1)) << "an emptied group stays";
    EXPECT_FALSE(source_.RemoveStreamReceiver(&r, 7)) << "a key never used";
    Send();
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_EQ(log_[0].data, frameBytes_.data());
}

TEST_F(StreamSourceTest, RemovingAReceiverNotAttachedChangesNothing)
{
    RecordingReceiver a("a", &log_), b("b", &log_);
    source_.AddStreamReceiver(&a, 0);
    EXPECT_TRUE(source_.RemoveStreamReceiver(&b, 0));
    Send();
    EXPECT_EQ(Names(), (std::vector<std::string>{"a"}));
}

// A receiver that holds the delivery until the test lets it go.
class GateReceiver : public IDataReceiver {
public:
    // Blocks the producer inside SendFrame. The wait releases mutex_, so the test can still call
    // WaitEntered and Open; open_ stays true, so later frames pass without blocking.
    int OnReceiveFrame(const CAVFrame*) override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        ++calls_;
        entered_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
        return 0;
    }
    void WaitEntered()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The flag makes this return at once if the delivery began before the wait did; a bare
        // notification would be missed.
        changed_.wait(lock, [this] { return entered_; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    int Calls()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool open_ = false;
    int calls_ = 0;
};

// Attach and detach from another thread wait for the frame in flight and count from
// the next frame on.
TEST_F(StreamSourceTest, ChangesDuringADeliveryTakeEffectWithTheNextFrame)
{
    for (bool attach : {true, false}) {
        FakeSource source;
        GateReceiver gate;
        CountingReceiver other;
        // The gate is attached first under the same key, so while it blocks, the other receiver
        // has not yet been given the frame.
        source.AddStreamReceiver(&gate, 0);
        if (!attach)
            source.AddStreamReceiver(&other, 0);
        auto bytes = MakeFrameBytes(64);
        CAVFrame frame = FrameOver(bytes);

        std::thread producer([&] { source.SendFrame(&frame); });
        gate.WaitEntered();
        std::atomic<bool> changed{false};
        std::thread editor([&] {
            if (attach)
                source.AddStreamReceiver(&other, 0);
            else
                source.RemoveStreamReceiver(&other, 0);
            changed = true;
        });
        // The editor cannot get past the source lock while the gate holds the delivery.
        std::this_thread::yield();
        EXPECT_FALSE(changed.load());
        gate.Open();
        // Both threads use this iteration's locals by reference, so they must end before the
        // counts are read and the locals go.
        producer.join();
        editor.join();
        // The first frame goes to the receivers attached when it began: one being attached misses
        // it (0), one being detached still gets it (1).
        EXPECT_EQ(other.calls.load(), attach ? 0 : 1) << (attach ? "attach" : "detach");

        source.SendFrame(&frame);
        // Both cases end at 1: attaching gives 0 + 1, detaching 1 + 0.
        EXPECT_EQ(other.calls.load(), 1) << (attach ? "attach" : "detach");
        EXPECT_EQ(gate.Calls(), 2);
    }
}

// Frames from two producer threads never overlap in a receiver, so one filter buffer
// per key is enough and every receiver sees whole, consistent frames.
TEST_F(StreamSourceTest, ConcurrentProducersDeliverOneFrameAtATime)
{
    class CheckingReceiver : public IDataReceiver {
    public:
        int OnReceiveFrame(const CAVFrame* frame) override
        {
            // A non-zero previous value means another thread is still inside this receiver.
            if (inside.fetch_add(1) != 0)
                overlaps.fetch_add(1);
            // Each producer fills everything from byte 24 with one value, so a differing byte
            // means that two frames were mixed. The header is checked by its sum instead.
            const uint8_t first = frame->Data[24];
            for (int32_t i = 24; i < frame->Length; ++i)
                if (frame->Data[i] != first)
                    torn.fetch_add(1);
            if (frame->Data[23] != HeaderSum(frame->Data))
                torn.fetch_add(1);
            frames.fetch_add(1);
            inside.fetch_sub(1);
            return 0;
        }
        std::atomic<int> inside{0}, overlaps{0}, torn{0}, frames{0};
    } plain, retimed;
    // Key 0 sees each producer's own buffer; key 1 sees the filtered copy, where frames of two
    // producers could meet.
    source_.AddStreamReceiver(&plain, 0);
    source_.AddStreamReceiver(&retimed, 1);

    constexpr int kFrames = 300;
    auto produce = [&](uint8_t fill) {
        auto bytes = MakeFrameBytes(4096);
        std::fill(bytes.begin() + 24, bytes.end(), fill);
        CAVFrame frame = FrameOver(bytes);
        for (int i = 0; i < kFrames; ++i)
            source_.SendFrame(&frame);
    };
    std::thread a(produce, uint8_t(0x11));
    std::thread b(produce, uint8_t(0x22));
    a.join();
    b.join();
    for (auto* r : {&plain, &retimed}) {
        // 300 frames from each of two producers make 600 per receiver, so none is lost or doubled.
        EXPECT_EQ(r->frames.load(), 2 * kFrames);
        EXPECT_EQ(r->overlaps.load(), 0);
        EXPECT_EQ(r->torn.load(), 0);
    }
}

} // namespace
