/*
 * Runs a set of simulated devices and pushes generated frames into their channels. Devices are
 * started first; each feeder thread then collects its share of the channels once and feeds them on
 * every tick until the pool stops. The threads hold plain channel pointers, so feeding has to stop
 * before the devices are deleted, as the destructor does.
 */
#include "bench/CDeviceFarm.h"

#include <ctime>

#include "bench/BenchFrame.h"
#include "bench/CFrameGenerator.h"
#include "device/media/CChannel.h"
#include "device/CDevice.h"
#include "device/discovery/CDeviceRegistry.h"
#include "provider/CAVFrame.h"
#include "tools/PackedTime.h"

namespace {

// Widens byte by byte, which is right only for ASCII such as the dotted addresses passed here.
std::u16string Utf16(const std::string& ascii)
{
    return std::u16string(ascii.begin(), ascii.end());
}

} // namespace

CDeviceFarm::CDeviceFarm(const DeviceFarmOptions& options) : m_o(options) {}

CDeviceFarm::~CDeviceFarm()
{
    StopFeeding();
    StopDevices();
}

int CDeviceFarm::StartDevices()
{
    // The default broadcast to 255.255.255.255 would leave the machine.
    CDeviceRegistry::Instance().SetDiscoveryEndpoint("127.255.255.255", m_o.discoveryPort);
    for (int i = 0; i < m_o.devices; ++i) {
        // The manager's sequence: construct, Init, Start; Stop and Uninit after a failure.
        auto device = std::make_unique<CDevice>(m_o.channels);
        const std::u16string ip = Utf16(BenchFrame::DeviceAddress(m_o.net, i));
        if (device->Init() != 0 || device->Start(m_o.port, ip.c_str()) != 1) {
            device->Stop();
            device->Uninit();
            ++m_failed;
            continue;
        }
        m_devices.push_back(std::move(device));
    }
    return int(m_devices.size());
}

void CDeviceFarm::StopDevices()
{
    for (auto& device : m_devices) {
        device->Stop();
        device->Uninit();
    }
    m_devices.clear();
}

void CDeviceFarm::StartFeeding()
{
    m_feeders.Start(m_o.feeders, m_o.frameRate,
                    [this](int feeder, int feeders, CFeederPool::Ticks& ticks) { Feed(feeder, feeders, ticks); });
}

void CDeviceFarm::StopFeeding()
{
    m_feeders.Stop();
}

void CDeviceFarm::Feed(int feeder, int feeders, CFeederPool::Ticks& ticks)
{
    // This feeder's channels: every feeders-th of all (device, channel) pairs.
    struct Target {
        CChannel* channel;
        // Channel number within its device, written into the frame; not the pair number.
        uint32_t index;
        uint32_t sequence;
    };
    std::vector<Target> targets;
    int pair = 0;
    // Pairs are numbered across devices: with 2 devices of 3 channels and 2 feeders, feeder 0
    // takes pairs 0, 2 and 4, and feeder 1 takes 1, 3 and 5.
    for (auto& device : m_devices)
        for (int c = 0; c < m_o.channels; ++c, ++pair)
            if (pair % feeders == feeder)
                if (CChannel* ch = device->GetChannel(c))
                    targets.push_back({ch, uint32_t(c), 0});
    // Each thread has its own generator, so the buffer inside it needs no lock.
    CFrameGenerator gen(m_o.bitRate, m_o.frameRate, m_o.gop);
    while (ticks.Next()) {
        // One time stamp serves all frames of the tick.
        const uint32_t packed = PackLocalTime(std::time(nullptr));
        for (Target& t : targets) {
            CAVFrame frame;
            frame.Length = gen.Build(t.sequence++, t.index, packed);
            // The frame points into the generator's buffer, which the next Build overwrites.
            frame.Data = gen.Data();
            t.channel->OnReceiveFrame(&frame);
        }
        ticks.Done(targets.size());
    }
}

int CDeviceFarm::RaiseAlarms()
{
    std::vector<int> channels;
    for (int c = 0; c < m_o.channels; ++c)
        channels.push_back(c);
    int sent = 0;
    for (auto& device : m_devices)
        sent += device->RaiseAlarm(m_o.alarmType, channels.data(), int(channels.size()));
    return sent;
}

long long CDeviceFarm::Subscribers() const
{
    long long total = 0;
    for (const auto& device : m_devices)
        for (int c = 0; c < m_o.channels; ++c)
            if (const CChannel* ch = device->GetChannel(c))
                total += ch->SubscriberCount();
    return total;
}

FeederCounters CDeviceFarm::Feeders() const
{
    return m_feeders.Counters();
}
