#pragma once
// The plain loopback baseline: listens on the same addresses, answers just enough of the
// login, sub-login, real-time play and alarm requests for the load client, and sends each
// channel's frames to its sub-connections with one writev per frame, numbered and cut into
// chunks like the device does. What the device costs beyond this is the device's own.
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/IFarm.h"

class CRawFarm : public IFarm {
public:
    explicit CRawFarm(const DeviceFarmOptions& options);
    ~CRawFarm() override;
    CRawFarm(const CRawFarm&) = delete;
    CRawFarm& operator=(const CRawFarm&) = delete;

    int StartDevices() override;
    void StartFeeding() override;
    void StopFeeding() override;
    int RaiseAlarms() override { return 0; }
    void StopDevices() override;
    long long Subscribers() const override;
    FeederCounters Feeders() const override;
    int Failed() const override { return m_failed; }

    struct Conn;
    struct Channel;

private:
    void Serve();
    void Feed(int feeder, int feeders, CFeederPool::Ticks& ticks);
    void OnReadable(Conn& c);
    void OnMessage(Conn& c, uint8_t* message, int length);
    void Close(Conn& c);

    DeviceFarmOptions m_o;
    int m_failed = 0;
    int m_epoll = -1;
    std::vector<int> m_listeners;
    std::vector<std::unique_ptr<Channel>> m_channels; // device * channels + channel
    std::vector<std::unique_ptr<Conn>> m_conns;       // owned by the serving thread
    std::atomic<bool> m_serving{false};
    std::thread m_server;
    CFeederPool m_feeders;
    uint32_t m_nextKey = 1;
};
