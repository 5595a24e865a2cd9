#pragma once
#include <deque>
#include <mutex>

#include "app/manager/IDeviceFactory.h"

// Makes real devices, whose Init fails with a given errno where a test scripts it (through
// the device's thread-creation seam).
class CTestDeviceFactory : public IDeviceFactory {
public:
    std::unique_ptr<CDevice> CreateDevice(int channelCount) override;

    // The next devices created, one per call, fail Init with `error` (0: succeed).
    void ScriptInit(int error);
    int Created() const;

private:
    mutable std::mutex m_lock;
    std::deque<int> m_script;
    int m_created = 0;
};
