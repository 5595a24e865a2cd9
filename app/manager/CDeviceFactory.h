#pragma once
#include "app/manager/IDeviceFactory.h"

// The program's devices: plain CDevices.
class CDeviceFactory : public IDeviceFactory {
public:
    std::unique_ptr<CDevice> CreateDevice(int channelCount) override;
};
