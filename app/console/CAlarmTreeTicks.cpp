/*
 * Keeps a tick per device and per channel, in vectors indexed by tree position. Reset must size
 * them first; clicks and sets outside that range are ignored.
 */
#include "app/console/CAlarmTreeTicks.h"

void CAlarmTreeTicks::Reset(const std::vector<size_t>& channelsPerDevice)
{
    m_devices.assign(channelsPerDevice.size(), {});
    for (size_t d = 0; d < channelsPerDevice.size(); ++d)
        m_devices[d].channels.assign(channelsPerDevice[d], false);
}

void CAlarmTreeTicks::Click(size_t device, int channel)
{
    if (device >= m_devices.size())
        return;
    DeviceTicks& d = m_devices[device];
    if (channel < 0) {
        const bool now = !d.ticked;
        d.ticked = now;
        // Channels take the device's new state even where they differed: ticking a device whose
        // channels are on, off makes them on, on.
        d.channels.assign(d.channels.size(), now);
        return;
    }
    if (size_t(channel) >= d.channels.size())
        return;
    const bool was = d.channels[channel];
    d.channels[channel] = !was;
    // Only unticking reaches up to the device.
    if (was)
        d.ticked = false;
}

void CAlarmTreeTicks::SetDevice(size_t device, bool ticked)
{
    if (device < m_devices.size())
        m_devices[device].ticked = ticked;
}

void CAlarmTreeTicks::SetChannel(size_t device, size_t channel, bool ticked)
{
    if (device < m_devices.size() && channel < m_devices[device].channels.size())
        m_devices[device].channels[channel] = ticked;
}
