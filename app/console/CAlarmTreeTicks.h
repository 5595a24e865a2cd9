#pragma once
// The check boxes of the alarm page's tree: devices with their channels. An operator's
// click on a box cascades; the page's own changes (Set*) do not.
#include <cstddef>
#include <vector>

class CAlarmTreeTicks {
public:
    void Reset(const std::vector<size_t>& channelsPerDevice);  // all clear

    // The operator clicked a box; channel -1 is the device's own box. Each box is seen
    // as it was before the click: unticking a channel unticks its device; ticking one
    // never ticks the device; a device's click gives all its channels its new state.
    void Click(size_t device, int channel);

    void SetDevice(size_t device, bool ticked);
    void SetChannel(size_t device, size_t channel, bool ticked);
    bool Device(size_t device) const { return m_devices[device].ticked; }
    bool Channel(size_t device, size_t channel) const { return m_devices[device].channels[channel]; }
    size_t DeviceCount() const { return m_devices.size(); }
    size_t ChannelCount(size_t device) const { return m_devices[device].channels.size(); }

private:
    struct DeviceTicks {
        bool ticked = false;
        std::vector<bool> channels;
    };
    std::vector<DeviceTicks> m_devices;
};
