/*
 * Fills a configuration store with made-up devices, channels and alarms for benchmarks, and reads
 * thread CPU time and heap use.
 */
#include "app/bench/ConsoleBenchSupport.h"

#include "app/config/CSimulatorDeviceObj.h"

#include <malloc.h>
#include <time.h>
#include <unistd.h>

CBenchStore::CBenchStore(const std::filesystem::path& folder) : m_folder(folder)
{
    if (m_folder.empty()) {
        // mkdtemp writes the final name into this array, so it cannot be a string literal.
        char pattern[] = "/tmp/tw-bench-XXXXXX";
        m_folder = ::mkdtemp(pattern);
        m_ownFolder = true;
    }
    m_store = std::make_unique<CConfigStore>(m_folder, nullptr, m_folder / "key");
}

CBenchStore::~CBenchStore()
{
    // The store goes before its folder is removed; a folder passed in by the caller is kept.
    m_store.reset();
    if (m_ownFolder)
        std::filesystem::remove_all(m_folder);
}

void CBenchStore::Fill(const BenchStoreShape& shape)
{
    static constexpr int kTypes[] = {2, 3, 4, 1, 6, 7, 14};
    for (int i = 0; i < shape.devices; ++i) {
        CSimulatorDeviceObj d;
        d.Name = u"Simulator";
        const std::string ip = shape.addressByte != 0 ? LoopbackAddress(shape.addressByte, i) : "127.0.1.1";
        d.DeviceIP = std::u16string(ip.begin(), ip.end());
        // Without an address byte the devices share one IP, so the port tells them apart: device 2
        // gets 37779.
        d.DevicePort = shape.addressByte != 0 ? 37777 : 37777 + i;
        for (int c = 0; c < shape.channels; ++c)
            d.channels[c] = ChannelInfo{c, shape.sourceID, c % 2, u"通道"};
        if (shape.restartEvery1To2s) {
            d.EnableRestart = true;
            d.RestartIntervalMin = 1;  // the maximum is never drawn: 1 or 2 s
            d.RestartIntervalMax = 3;
        }
        const int id = m_store->AddSimulator(d);
        // The limit of 7 is the length of kTypes.
        for (int c = 0; c < shape.channels; ++c)
            for (int t = 0; t < shape.alarmTypesPerChannel && t < 7; ++t)
                m_store->SetAlarm(AutoAlarmEntry{id, c, 5, 0, kTypes[t]}, true);
    }
}

// The last byte runs from 1 to 250: i = 249 ends in 1.250 and i = 250 in 2.1. The third byte stays
// within 255 up to i = 63749.
std::string LoopbackAddress(int secondByte, int i)
{
    return "127." + std::to_string(secondByte) + "." + std::to_string(i / 250 + 1) + "." + std::to_string(i % 250 + 1);
}

double ThreadCpuSeconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

size_t HeapBytesInUse()
{
    // Large blocks that malloc maps separately are counted in hblkhd, not in uordblks, hence the
    // sum.
    const struct mallinfo2 m = ::mallinfo2();
    return m.uordblks + m.hblkhd;
}
