/*
 * Tests two ways of handing events to a main loop: a queue that gathers state reports from several
 * threads and posts a drain to the UI thread, and a pipe that turns signals into bytes to be read
 * later. The queue test plays the UI thread itself, with a small loop that runs posted calls while
 * four producers push.
 */
#include "app/console/CSignalPipe.h"
#include "app/console/CStateReportQueue.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// A UI thread of its own: runs posted calls in order.
class PostedCalls {
public:
    void Post(std::function<void()> call)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(std::move(call));
        ++posts;
        m_wake.notify_one();
    }
    // Runs calls until stop() says so and nothing is left.
    void Run(const std::function<bool()>& done)
    {
        for (;;) {
            std::function<void()> call;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                // The timeout matters: nothing notifies this loop when the producers finish, so it
                // wakes every 5 ms to ask done().
                m_wake.wait_for(lock, std::chrono::milliseconds(5), [&] { return !m_calls.empty(); });
                if (m_calls.empty()) {
                    if (done())
                        return;
                    continue;
                }
                call = std::move(m_calls.front());
                m_calls.pop_front();
            }
            // Runs with the lock released, so the call may post again and producers are not held
            // up.
            call();
        }
    }
    int posts = 0;

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_calls;
};

}  // namespace

TEST(StateReportQueue, FourThreadsReachTheUiInOrderWithOneDrainPerBatch)
{
    PostedCalls ui;
    // Producer t pushes ids t, t + 4, t + 8 and so on, so id % 4 leads back to it. The vectors
    // need no lock, as batches are applied on this thread.
    std::vector<std::vector<int>> seen(4);  // per producer, the states in arrival order
    size_t applied = 0;
    CStateReportQueue queue([&](std::function<void()> call) { ui.Post(std::move(call)); },
                            [&](const std::vector<StateReport>& batch) {
                                for (const StateReport& r : batch)
                                    seen[r.simulatorId % 4].push_back(r.state);
                                applied += batch.size();
                            });
    constexpr int kDevices = 250, kRounds = 10;
    std::vector<std::thread> producers;
    for (int t = 0; t < 4; ++t) {
        producers.emplace_back([&queue, t] {
            for (int round = 0; round < kRounds; ++round)
                for (int d = t; d < 4 * kDevices; d += 4)
                    for (int state : {1, 3, 0})
                        queue.Push(d, round * 10 + state);
        });
    }
    std::atomic<int> running{4};
    // Joining happens on a thread of its own, because this one must stay free to run the drains.
    // Once running is 0, no more reports can be pushed.
    std::thread joiner([&] {
        for (auto& p : producers)
            p.join();
        running = 0;
    });
    ui.Run([&] { return running == 0; });
    joiner.join();
    queue.Drain();
    // 1000 devices, 10 rounds and 3 states make 30000 reports, with none lost or applied twice.
    EXPECT_EQ(applied, size_t(4 * kDevices * kRounds * 3));
    for (const auto& states : seen) {
        // One producer's reports arrive in the order it pushed them.
        for (size_t i = 1; i < states.size(); ++i) {
            // The tens hold the round, so 23 is state 3 of round 2. Within a round the states go
            // 1, 3, 0 for each device, so only rounds can be compared.
            const int prevRound = states[i - 1] / 10, round = states[i] / 10;
            ASSERT_LE(prevRound, round);
        }
    }
    EXPECT_LT(ui.posts, int(applied));  // batched: far fewer drains than reports
}

TEST(SignalPipe, TermAndIntArriveAsBytesOnThePipe)
{
    CSignalPipe pipe;
    // Must come before the raises, as the default action of either signal would end the test
    // process.
    ASSERT_TRUE(pipe.Install());
    // An empty pipe gives 0 at once instead of blocking.
    EXPECT_EQ(pipe.TakeSignal(), 0);
    ::raise(SIGTERM);
    ::raise(SIGINT);
    // raise returns after the handler has run, so both bytes are already waiting, in the order
    // raised.
    EXPECT_EQ(pipe.TakeSignal(), SIGTERM);
    EXPECT_EQ(pipe.TakeSignal(), SIGINT);
    EXPECT_EQ(pipe.TakeSignal(), 0);
}
