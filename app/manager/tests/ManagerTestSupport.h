#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "app/config/CConfigStore.h"
#include "app/manager/CSimulatorManager.h"
#include "app/manager/testing/CFakeSourceProvider.h"
#include "app/manager/testing/CRecordingNotifier.h"
#include "app/manager/testing/CRecordingStateSink.h"
#include "app/manager/testing/CTestDeviceFactory.h"
#include "tools/OSTimer.h"

// A manager over a store in a temporary folder, the fake provider, real devices on
// 127.117.x.y addresses and a stepped timer service. Every test ends with the manager's
// shutdown, an empty attachment ledger and no source left alive.
class ManagerTest : public ::testing::Test {
protected:
    using Channels = std::vector<std::tuple<int, int, int>>; // (channel id, source id, filter)

    void SetUp() override;
    void TearDown() override;

    int FileSource(const std::string& path);
    int DeviceSource(const std::string& ip, int port, int channel = 0);
    // Also stored, so the disconnect handling finds it in the store.
    SimulatorInfo Simulator(int index, const Channels& channels);
    std::map<int, SimulatorInfo> Map(const std::vector<SimulatorInfo>& simulators);
    // Starts and waits, bounded, for the request's work to end.
    void Start(const std::vector<SimulatorInfo>& simulators);
    bool WaitIdle();
    // The receiver at a position of a running device's channels.
    IDataReceiver* Receiver(int simulatorID, size_t position);
    std::string Ip(int index) const;

    std::filesystem::path m_dir;
    std::unique_ptr<CConfigStore> m_store;
    CFakeSourceProvider m_provider;
    CTestDeviceFactory m_devices;
    CRecordingStateSink m_sink;
    CRecordingNotifier m_notifier;
    COSTimerService m_timers{COSTimerService::Mode::Stepped};
    std::unique_ptr<CSimulatorManager> m_manager;
    int m_port = 0;
};
