#pragma once
#include <memory>

class CDevice;

// Makes the simulated devices the manager starts; the place to hand them shared services.
class IDeviceFactory {
public:
    virtual ~IDeviceFactory() = default;
    virtual std::unique_ptr<CDevice> CreateDevice(int channelCount) = 0;
};
