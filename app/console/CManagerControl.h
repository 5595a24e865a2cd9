#pragma once
// The device page's questions to the one CSimulatorManager.
#include "app/console/ISimulatorControl.h"

class CSimulatorManager;

class CManagerControl : public ISimulatorControl {
public:
    // The manager is set once it exists: it needs the page's state sink first.
    void SetManager(CSimulatorManager* manager) { m_manager = manager; }

    bool IsStarting() const override;
    int StartSimulators(const std::map<int32_t, SimulatorInfo>& simulators) override;
    void StopSimulators(const std::map<int32_t, SimulatorInfo>& simulators) override;
    bool IsSimulatorRunning(int32_t id) override;
    bool AnyChannelFailed(int32_t id) override;
    void ReloadAlarmTasks() override;
    std::map<int32_t, std::u16string> ChannelStatusTexts(int32_t id) override;

private:
    CSimulatorManager* m_manager = nullptr;
};
