// The devices' 5-second tick on one timer service and their deletion queues on one
// reaper, driven by a stepped timer service and the fake network clock.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include "DeviceTestSupport.h"
#include "tools/DebugOutput.h"
#include "tools/OSTimer.h"

namespace {

// True when the peer has closed (or reset) the connection within `waitMs`; bytes that
// arrive before the close are skipped.
bool ClosedWithin(int fd, int waitMs)
{
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, waitMs) <= 0)
            return false;
        uint8_t b[256];
        ssize_t r = recv(fd, b, sizeof b, MSG_DONTWAIT);
        if (r == 0 || (r < 0 && errno == ECONNRESET))
            return true;
        if (r < 0 && errno != EAGAIN && errno != EINTR)
            return false;
    }
}

// Counts the connections freed, from the line every connection writes as it goes.
class FreedConnections {
public:
    FreedConnections()
    {
        SetDebugCapture([this](const std::string& line) {
            if (line.find("CTcpSocket::CTcpSocket~") != std::string::npos)
                m_freed.fetch_add(1);
        });
    }
    ~FreedConnections() { SetDebugCapture({}); }
    int Count() const { return m_freed.load(); }

private:
    std::atomic<int> m_freed{0};
};

struct Farm {
    explicit Farm(COSTimerService* timers, int count, int clientsEach)
    {
        for (int i = 0; i < count; ++i) {
            ips.push_back(NextTestAddress());
            ports.push_back(FreePort(ips.back()));
            devices.push_back(std::make_unique<CDevice>(1));
            devices.back()->SetTimerService(timers);
            EXPECT_EQ(devices.back()->Init(), 0);
            std::u16string wide(ips.back().begin(), ips.back().end());
            EXPECT_EQ(devices.back()->Start(ports.back(), wide.c_str()), 1);
            for (int c = 0; c < clientsEach; ++c) {
                clients.push_back(std::make_unique<DeviceClient>());
                EXPECT_TRUE(clients.back()->Connect(ips.back(), ports.back()));
            }
        }
    }
    // Every client accepted: the device knows it before its first tick.
    bool AllAccepted(size_t each)
    {
        for (int wait = 0; wait < 500; ++wait) {
            bool all = true;
            for (auto& d : devices)
                all = all && d->DataCenter()->GetCounts().unbound == each;
            if (all)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    ~Farm()
    {
        for (auto& d : devices) {
            d->Stop();
            d->Uninit();
        }
    }
    std::vector<std::string> ips;
    std::vector<int> ports;
    std::vector<std::unique_ptr<CDevice>> devices;
    std::vector<std::unique_ptr<DeviceClient>> clients;
};

} // namespace

TEST(TickAndDrain, HundredDevicesTickOncePerFiveSecondsAndStopDrainsTheirQueues)
{
    FakeClock clock;
    COSTimerService timers(COSTimerService::Mode::Stepped);
    constexpr int kDevices = 100;
    Farm farm(&timers, kDevices, 1);
    ASSERT_EQ(timers.TimerCount(), size_t(kDevices)) << "one timer per device, on one service";
    ASSERT_TRUE(farm.AllAccepted(1));

    FreedConnections freed;
    // Every client is silent: the tick at 65 s is the first to find 60 s passed.
    for (uint64_t t = 1000; t <= 60000; t += 1000) {
        clock.Advance(1000);
        EXPECT_EQ(timers.Step(t), t % 5000 == 0 ? kDevices : 0) << "at " << t << " ms";
    }
    for (auto& c : farm.clients)
        ASSERT_FALSE(ClosedWithin(c->fd(), 0));
    clock.Advance(5000);
    EXPECT_EQ(timers.Step(65000), kDevices);
    // The time-outs are queued for the reaper; each Stop drains its device's queue (or
    // waits for the reaper doing it) before it returns.
    for (auto& d : farm.devices)
        EXPECT_EQ(d->Stop(), 1);
    EXPECT_EQ(freed.Count(), kDevices);
    for (auto& c : farm.clients)
        EXPECT_TRUE(ClosedWithin(c->fd(), 5000));
    // Stopped devices keep their timer until Uninit; their ticks find nothing to do.
    EXPECT_EQ(timers.Step(70000), kDevices);
    for (auto& d : farm.devices)
        EXPECT_EQ(d->Uninit(), 0);
    EXPECT_EQ(timers.TimerCount(), 0u);
    EXPECT_EQ(timers.Step(75000), 0);
}

TEST(TickAndDrain, StopDuringTicksWaitsForThemAndLeavesNothingBehind)
{
    FakeClock clock;
    COSTimerService timers(COSTimerService::Mode::Stepped);
    constexpr int kDevices = 20;
    Farm farm(&timers, kDevices, 5);
    ASSERT_TRUE(farm.AllAccepted(5));
    clock.Advance(61000); // every tick from now on times connections out

    FreedConnections freed;
    std::atomic<bool> stepping{true};
    std::thread ticker([&] {
        // The service thread's part: tick every device again and again while they stop.
        for (uint64_t t = 5000; stepping.load(); t += 5000)
            timers.Step(t);
    });
    for (size_t i = 0; i < farm.devices.size(); ++i) {
        EXPECT_EQ(farm.devices[i]->Stop(), 1);
        for (size_t c = i * 5; c < i * 5 + 5; ++c)
            EXPECT_TRUE(ClosedWithin(farm.clients[c]->fd(), 5000));
    }
    EXPECT_EQ(freed.Count(), kDevices * 5) << "every connection freed once, by the time the last Stop returned";
    stepping = false;
    ticker.join();
}
