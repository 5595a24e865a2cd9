/*
 * Tests a byte buffer that either adopts a malloc block or copies its input, and the intrusive
 * reference counting that decides when such an object is deleted. The reference tests use an
 * object that counts its own destructions, so a missing or a second delete shows up as a wrong
 * number. The last test repeats this with eight threads dropping their references at once.
 */
#include "tools/CAutoBuffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

TEST(CreateAutoBuffer, NonPositiveSizeGivesNullAndTakesNothing)
{
    char local[4] = {};
    EXPECT_EQ(CreateAutoBuffer(0, local, false), nullptr);
    EXPECT_EQ(CreateAutoBuffer(-5, local, true), nullptr);
}

TEST(CreateAutoBuffer, AdoptsWithoutCopying)
{
    void* block = std::malloc(16);
    CRefPtr<CAutoBuffer> buffer(CreateAutoBuffer(16, block, false));
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->GetData(), block);
    EXPECT_EQ(buffer->GetSize(), 16);
    // The buffer frees the block; AddressSanitizer reports a leak or double free otherwise.
}

TEST(CreateAutoBuffer, NullDataGivesZeroBytes)
{
    CRefPtr<CAutoBuffer> buffer(CreateAutoBuffer(64, nullptr, false));
    ASSERT_TRUE(buffer);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(buffer->GetData()[i], 0);
}

TEST(CreateAutoBuffer, CopyIsPrivateAndNulTerminated)
{
    uint8_t packet[32];
    std::memset(packet, 0xAB, sizeof packet);
    CRefPtr<CAutoBuffer> buffer(CreateAutoBuffer(32, packet, true));
    ASSERT_TRUE(buffer);
    // Changing the source after the call shows that the buffer has its own bytes.
    packet[0] = 0;
    EXPECT_EQ(buffer->GetData()[0], 0xAB);
    // Index 32 lies past the reported size: the terminator is allocated but GetSize does not count
    // it.
    EXPECT_EQ(buffer->GetData()[32], 0);
    EXPECT_EQ(buffer->GetSize(), 32);
}

namespace {
// The counter lives outside the object, so it can still be read after the object is gone.
struct Counted : QVTools::IReferable {
    explicit Counted(std::atomic<int>* deletes) : deletes_(deletes) {}
    ~Counted() override { ++*deletes_; }
    std::atomic<int>* deletes_;
};
} // namespace

TEST(RefPtr, CopiesShareOneObjectDeletedOnce)
{
    std::atomic<int> deletes{0};
    auto* object = new Counted(&deletes);
    {
        CRefPtr<Counted> a(object);
        CRefPtr<Counted> b;
        b = a;
        EXPECT_EQ(object->RefCount(), 2);
        b = b; // self-assignment changes nothing
        EXPECT_EQ(object->RefCount(), 2);
        // The move hands over b's reference instead of adding one, so the count stays at 2.
        CRefPtr<Counted> c(std::move(b));
        EXPECT_FALSE(b);
        EXPECT_EQ(object->RefCount(), 2);
    }
    EXPECT_EQ(deletes.load(), 1);
}

TEST(RefPtr, ReleaseReportsTheLastReference)
{
    std::atomic<int> deletes{0};
    // Lives on the stack, so Release may only report the last reference and must not delete.
    Counted object(&deletes);
    object.AddRef();
    object.AddRef();
    EXPECT_FALSE(object.Release());
    EXPECT_EQ(object.RefCount(), 1);
    EXPECT_TRUE(object.Release());
}

TEST(RefPtr, EightThreadsAddAndReleaseWithExactlyOneDelete)
{
    std::atomic<int> deletes{0};
    for (int round = 0; round < 50; ++round) {
        CRefPtr<Counted>* shared = new CRefPtr<Counted>(new Counted(&deletes));
        std::vector<std::thread> threads;
        // Eight copies plus the original make nine references; deleting the original leaves one
        // per thread.
        std::vector<CRefPtr<Counted>> copies(8, *shared);
        delete shared;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&copies, t] {
                for (int i = 0; i < 200; ++i) {
                    CRefPtr<Counted> local(copies[size_t(t)]);
                    CRefPtr<Counted> other(local);
                }
                // Whichever thread gets here last deletes the object, once per round.
                copies[size_t(t)] = CRefPtr<Counted>();
            });
        for (auto& th : threads)
            th.join();
    }
    EXPECT_EQ(deletes.load(), 50);
}
