/*
 * Builds a device with the given channel count; the caller owns it.
 */
#include "app/manager/CDeviceFactory.h"

#include "device/CDevice.h"

std::unique_ptr<CDevice> CDeviceFactory::CreateDevice(int channelCount)
{
    return std::make_unique<CDevice>(channelCount);
}
