/*
 * Tests a service that runs the drain functions of many clients on one shared thread. A client
 * registers a function and a pointer, signals when it has work, and unregisters before it is
 * destroyed. The thread starts with the first registration and ends with the last unregistration.
 * Unregister is the critical call: once it returns, every signalled drain has run and none is
 * still using the client.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "tools/CReaperService.h"

namespace {

using namespace std::chrono_literals;

// A client that records where and how often it was drained, and can hold its drain.
struct Client {
    std::atomic<int> drains{0};
    std::mutex lock;
    std::set<std::thread::id> threads;
    std::promise<void> entered;
    std::shared_future<void> release;
    bool holds = false;

    // Static, so it can be registered as a plain function with the client as its argument.
    static void Drain(void* self)
    {
        auto* c = static_cast<Client*>(self);
        {
            std::lock_guard<std::mutex> guard(c->lock);
            c->threads.insert(std::this_thread::get_id());
        }
        // Only the first drain is held. A second set_value on the same promise would throw, so
        // later drains must pass straight through.
        if (c->holds && c->drains.load() == 0) {
            c->entered.set_value();
            c->release.wait();
        }
        // Raised last, so a test that sees the new count knows the thread id has been recorded.
        c->drains.fetch_add(1);
    }
};

// Gives up after 500 sleeps of 10 ms, about five seconds, and returns the final state of the
// condition.
bool WaitFor(const std::function<bool()>& done)
{
    for (int i = 0; i < 500 && !done(); ++i)
        std::this_thread::sleep_for(10ms);
    return done();
}

} // namespace

TEST(ReaperService, OneThreadDrainsEveryClientAndEndsWithTheLast)
{
    CReaperService service;
    // Held by pointer because the service keeps each client's address and a Client, with its mutex
    // and atomic, cannot be moved.
    std::vector<std::unique_ptr<Client>> clients(100);
    std::vector<uint64_t> ids;
    for (auto& c : clients) {
        c = std::make_unique<Client>();
        ids.push_back(service.Register(&Client::Drain, c.get()));
        ASSERT_NE(ids.back(), 0u);
    }
    EXPECT_TRUE(service.Running());
    for (int round = 0; round < 3; ++round) {
        for (uint64_t id : ids)
            service.Signal(id);
        ASSERT_TRUE(WaitFor([&] {
            for (auto& c : clients)
                if (c->drains.load() < round + 1)
                    return false;
            return true;
        }));
    }
    std::set<std::thread::id> threads;
    for (auto& c : clients)
        threads.insert(c->threads.begin(), c->threads.end());
    // One id for all 300 drains, and not that of the test thread, which only signals.
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
    for (uint64_t id : ids)
        service.Unregister(id);
    EXPECT_FALSE(service.Running());
    service.Signal(ids[0]); // gone: nothing happens
    EXPECT_EQ(clients[0]->drains.load(), 3);
}

TEST(ReaperService, UnregisterWaitsForADrainInFlightAndRunsAPendingOneItself)
{
    CReaperService service;
    std::promise<void> release;
    Client busy, pending;
    busy.holds = true;
    busy.release = release.get_future().share();
    const uint64_t busyId = service.Register(&Client::Drain, &busy);
    const uint64_t pendingId = service.Register(&Client::Drain, &pending);
    service.Signal(busyId);
    busy.entered.get_future().wait(); // the service thread is held in busy's drain
    service.Signal(pendingId);
    service.Signal(busyId); // during its drain: it runs once more

    // The pending client's drain cannot wait for the held thread: Unregister runs it.
    service.Unregister(pendingId);
    EXPECT_EQ(pending.drains.load(), 1);
    // The recorded id is the test's own, so the drain ran inside Unregister and not on the held
    // service thread.
    EXPECT_EQ(pending.threads.count(std::this_thread::get_id()), 1u);

    // Needs another thread, because Unregister blocks until the test releases the drain.
    auto unregistered = std::async(std::launch::async, [&] { service.Unregister(busyId); });
    EXPECT_EQ(unregistered.wait_for(100ms), std::future_status::timeout) << "a drain is in flight";
    release.set_value();
    unregistered.get();
    // One drain was held and one came from the signal sent meanwhile; the second finds the count
    // at 1 and does not hold.
    EXPECT_EQ(busy.drains.load(), 2) << "the signal during the drain ran it again";
    EXPECT_FALSE(service.Running());
}

TEST(ReaperService, RestartsWithTheNextRegistration)
{
    CReaperService service;
    for (int cycle = 0; cycle < 50; ++cycle) {
        // Destroyed at the end of each cycle, so the service must be done with it when Unregister
        // returns.
        Client c;
        const uint64_t id = service.Register(&Client::Drain, &c);
        ASSERT_NE(id, 0u);
        service.Signal(id);
        // The service thread may or may not have reached the signal by now. Either it or
        // Unregister runs the drain, so the count is 1 in both cases.
        service.Unregister(id);
        EXPECT_EQ(c.drains.load(), 1) << "a signalled client is drained by the time Unregister returns";
        EXPECT_FALSE(service.Running());
    }
}
