#pragma once
// What the console's benchmarks share: a store of many devices in a folder of its own,
// a notifier that shows nothing, and the UI thread's own CPU time.
#include "app/config/CConfigStore.h"
#include "app/manager/INotifier.h"

#include <filesystem>
#include <memory>
#include <string>

class SilentNotifier : public INotifier {
public:
    void ShowMessage(const std::u16string&) override {}
};

struct BenchStoreShape {
    int devices = 1000;
    int channels = 4;
    int alarmTypesPerChannel = 0;  // automatic alarms on every channel (one alarm row each)
    // 0: every device on 127.0.1.1, ports from 37777; else device i on
    // LoopbackAddress(addressByte, i), port 37777.
    int addressByte = 0;
    bool restartEvery1To2s = false;
    int sourceID = 0;  // the channels' video source
};

// A temporary folder holding a store; removed at the end.
class CBenchStore {
public:
    explicit CBenchStore(const std::filesystem::path& folder = {});
    ~CBenchStore();
    void Fill(const BenchStoreShape& shape);
    CConfigStore& Store() { return *m_store; }
    const std::filesystem::path& Folder() const { return m_folder; }
    void Close() { m_store.reset(); }  // saves

private:
    std::filesystem::path m_folder;
    bool m_ownFolder = false;
    std::unique_ptr<CConfigStore> m_store;
};

// The address of device i (0-based) in a /16 of loopback addresses: 127.b.c.d.
std::string LoopbackAddress(int secondByte, int i);

// CPU time of the calling thread in seconds.
double ThreadCpuSeconds();
// Heap bytes in use (malloc's own count, not the resident size).
size_t HeapBytesInUse();
