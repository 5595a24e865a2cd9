#pragma once
// The device farm, for benchmarks and the load test only: N simulated devices on their
// own loopback addresses, every channel fed by a generated stream, with the process's
// CPU, memory, threads and descriptors sampled while it runs.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/IFarm.h"

class CDevice;

class CDeviceFarm : public IFarm {
public:
    explicit CDeviceFarm(const DeviceFarmOptions& options);
    ~CDeviceFarm() override;
    CDeviceFarm(const CDeviceFarm&) = delete;
    CDeviceFarm& operator=(const CDeviceFarm&) = delete;

    int StartDevices() override;
    void StartFeeding() override;
    void StopFeeding() override;
    int RaiseAlarms() override;
    // Stops, uninitialises and deletes every device.
    void StopDevices() override;
    long long Subscribers() const override;
    FeederCounters Feeders() const override;
    int Failed() const override { return m_failed; }

private:
    void Feed(int feeder, int feeders, CFeederPool::Ticks& ticks);

    DeviceFarmOptions m_o;
    std::vector<std::unique_ptr<CDevice>> m_devices;
    int m_failed = 0;
    CFeederPool m_feeders;
};
