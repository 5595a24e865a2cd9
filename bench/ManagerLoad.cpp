// The simulator manager under load (loopback only, bounded): start and stop of many
// devices through the manager against the device farm's direct start in the same run,
// the idle cost of the manager, and the alarm tick and reload with 7 alarm types on every
// channel. Sources come from the fake provider: the figures are the manager's own work.
//
//   manager_load [devices=1000] [channels=4] [idle seconds=10] [ticks=200]
//   manager_load churn [devices=100] [seconds=600]: every device restarted every 1-3 s
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <list>
#include <string>
#include <thread>
#include <unistd.h>

#include "app/config/CConfigStore.h"
#include "app/config/CSimulatorDeviceObj.h"
#include "app/manager/CSimulatorManager.h"
#include "app/manager/CDeviceFactory.h"
#include "app/manager/testing/CFakeSourceProvider.h"
#include "app/manager/testing/CRecordingNotifier.h"
#include "app/manager/testing/CRecordingStateSink.h"
#include "bench/CDeviceFarm.h"
#include "bench/CLatencyStats.h"
#include "bench/CProcessStats.h"
#include "device/CDevice.h"
#include "tools/DebugOutput.h"
#include "tools/OSTimer.h"

namespace {

constexpr int kSources = 8;
constexpr int kAlarmTypes[] = {1, 2, 3, 4, 6, 7, 14};

double Seconds(std::chrono::steady_clock::time_point from)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

void Print(const char* what, const ProcessSample& s)
{
    std::printf("  %-28s threads %d, descriptors %d, rss %.1f MiB\n", what, s.threads, s.descriptors,
                double(s.rssBytes) / (1 << 20));
}

double IdleCores(int seconds)
{
    ProcessSample from = CProcessStats::Sample();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    return CProcessStats::Cores(from, CProcessStats::Sample());
}

std::string Address(int i)
{
    return "127.93." + std::to_string(i / 250 + 1) + "." + std::to_string(i % 250 + 1);
}

// Fills the store with `devices` simulators of `channels` channels over kSources sources.
std::map<int, SimulatorInfo> FillStore(CConfigStore& store, int devices, int channels, bool alarms)
{
    std::vector<int> sources;
    for (int s = 0; s < kSources; ++s) {
        std::u16string path = u"/video/source" + std::u16string(1, char16_t(u'0' + s)) + u".qvav";
        sources.push_back(store.AddFileSource(path, path, true));
    }
    std::map<int, SimulatorInfo> all;
    for (int i = 0; i < devices; ++i) {
        CSimulatorDeviceObj record;
        std::string ip = Address(i);
        record.DeviceIP = std::u16string(ip.begin(), ip.end());
        record.DevicePort = 37777;
        for (int c = 0; c < channels; ++c)
            record.channels[c] = ChannelInfo{c, sources[size_t((i + c) % kSources)], c % 2, u"c"};
        record.id = store.AddSimulator(record);
        all[record.id] = static_cast<const SimulatorInfo&>(record);
        for (int c = 0; alarms && c < channels; ++c) {
            for (int type : kAlarmTypes)
                store.SetAlarm(AutoAlarmEntry{record.id, c, 0, 0, type}, true);
        }
    }
    return all;
}

// Every device restarted at its own random interval of 1-3 s, as the device page's
// restart cycle does; counts and memory sampled every 10 s.
int Churn(int devices, int seconds)
{
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("tw-manager-churn-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    int restarts = 0;
    std::vector<ProcessSample> samples;
    {
        CConfigStore store(dir, nullptr, dir / "key");
        std::map<int, SimulatorInfo> all = FillStore(store, devices, 4, false);
        CFakeSourceProvider provider;
        CDeviceFactory factory;
        CRecordingStateSink sink;
        CRecordingNotifier notifier;
        CSimulatorManager manager({store, provider, factory, sink, notifier, OSTimerDefaultService(), dir});
        PublishSimulatorManager(&manager);
        manager.StartSimulators(all);
        std::srand(1);
        auto begin = std::chrono::steady_clock::now();
        std::map<int, double> due;
        for (const auto& [id, info] : all)
            due[id] = 1 + std::rand() % 2000 / 1000.0;
        double nextSample = 0;
        while (Seconds(begin) < seconds) {
            double now = Seconds(begin);
            if (now >= nextSample) {
                samples.push_back(CProcessStats::Sample());
                std::printf("  t=%5.0f s restarts %d threads %d descriptors %d rss %.1f MiB\n", now, restarts,
                            samples.back().threads, samples.back().descriptors,
                            double(samples.back().rssBytes) / (1 << 20));
                std::fflush(stdout);
                sink.Clear();
                nextSample += 10;
            }
            std::map<int, SimulatorInfo> restart;
            for (auto& [id, at] : due) {
                if (at <= now) {
                    restart[id] = all[id];
                    at = now + 1 + std::rand() % 2000 / 1000.0;
                }
            }
            if (!restart.empty() && !manager.IsStarting()) {
                manager.StopSimulators(restart);
                manager.StartSimulators(restart);
                restarts += int(restart.size());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        manager.Shutdown();
    }
    std::filesystem::remove_all(dir);
    // Flat from minute 2 to the end.
    size_t from = std::min(samples.size() - 1, size_t(12));
    auto spread = [&](auto value) {
        double lo = 1e300, hi = 0;
        for (size_t i = from; i < samples.size(); ++i) {
            lo = std::min(lo, double(value(samples[i])));
            hi = std::max(hi, double(value(samples[i])));
        }
        return lo > 0 ? 100.0 * (hi - lo) / lo : 0.0;
    };
    std::printf("churn: %d restarts; from t=%zu0 s: threads %.1f%%, descriptors %.1f%%, memory %.1f%% "
                "(target flat within 5%%)\n",
                restarts, from, spread([](const ProcessSample& p) { return p.threads; }),
                spread([](const ProcessSample& p) { return p.descriptors; }),
                spread([](const ProcessSample& p) { return p.rssBytes; }));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::string(argv[1]) == "churn") {
        CProcessStats::RaiseDescriptorLimit(1 << 20);
        SetDebugCapture([](const std::string&) {});
        return Churn(argc > 2 ? std::atoi(argv[2]) : 100, argc > 3 ? std::atoi(argv[3]) : 600);
    }
    const int devices = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int channels = argc > 2 ? std::atoi(argv[2]) : 4;
    const int idleSeconds = argc > 3 ? std::atoi(argv[3]) : 10;
    const int ticks = argc > 4 ? std::atoi(argv[4]) : 200;
    CProcessStats::RaiseDescriptorLimit(1 << 20);
    SetDebugCapture([](const std::string&) {}); // one line per device started without an account
    std::printf("manager_load: %d devices x %d channels, %d sources\n", devices, channels, kSources);
    ProcessSample before = CProcessStats::Sample();
    Print("before", before);

    // The baseline: the farm's direct start of the same devices.
    double farmStart = 0;
    double farmIdle = 0;
    int farmThreads = 0;
    {
        DeviceFarmOptions o;
        o.net = "127.92";
        o.devices = devices;
        o.channels = channels;
        o.alarmType = 0;
        CDeviceFarm farm(o);
        auto t = std::chrono::steady_clock::now();
        int started = farm.StartDevices();
        farmStart = Seconds(t);
        farmThreads = CProcessStats::Sample().threads;
        farmIdle = IdleCores(idleSeconds);
        std::printf("  farm: %d started in %.2f s, idle %.4f%% of a core, threads %d\n", started, farmStart,
                    farmIdle * 100, farmThreads);
        farm.StopDevices();
    }

    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("tw-manager-load-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    int failures = 0;
    {
        CConfigStore store(dir, nullptr, dir / "key");
        std::map<int, SimulatorInfo> all = FillStore(store, devices, channels, true);

        CFakeSourceProvider provider;
        CDeviceFactory factory;
        CRecordingStateSink sink;
        CRecordingNotifier notifier;
        COSTimerService timers(COSTimerService::Mode::Stepped); // ticks are run by hand below
        CSimulatorManager manager({store, provider, factory, sink, notifier, timers, dir});
        PublishSimulatorManager(&manager);
        ProcessSample afterConstruction = CProcessStats::Sample();

        auto reloadAt = std::chrono::steady_clock::now();
        manager.ReloadAlarmTasks();
        double reload = Seconds(reloadAt);
        std::printf("  reload of %zu tasks: %.1f ms (target < 50 ms)\n", manager.Schedule().Tasks().size(),
                    reload * 1000);

        ProcessSample firstStopped{};
        for (int cycle = 1; cycle <= 2; ++cycle) {
            sink.Clear();
            auto t = std::chrono::steady_clock::now();
            manager.StartSimulators(all);
            int last = all.rbegin()->first;
            bool ok = sink.WaitFor(last, 3, 1, 120000);
            double start = Seconds(t);
            while (manager.IsStarting())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ProcessSample running = CProcessStats::Sample();
            std::printf("  cycle %d: last post of 3 after %.2f s (%s; %.2f x the farm; target < 20 s and <= 1.5 x)\n",
                        cycle, start, ok ? "all" : "MISSING", start / farmStart);
            Print("running", running);
            if (cycle == 1) {
                double idle = IdleCores(idleSeconds);
                std::printf("  idle through the manager: %.4f%% of a core (farm %.4f%%, target within 0.05%%); "
                            "threads %d (farm %d, target farm + 1)\n",
                            idle * 100, farmIdle * 100, running.threads, farmThreads);
                CLatencyStats tick;
                for (int i = 0; i < ticks; ++i) {
                    auto at = std::chrono::steady_clock::now();
                    manager.RunAlarmTick();
                    tick.Add(uint64_t(Seconds(at) * 1e6));
                }
                // The baseline: the same RaiseAlarm calls in a plain loop.
                CLatencyStats plain;
                std::vector<int> numbers;
                for (int c = 0; c < channels; ++c)
                    numbers.push_back(c);
                for (int i = 0; i < ticks; ++i) {
                    auto at = std::chrono::steady_clock::now();
                    for (const auto& [id, info] : all) {
                        CDevice* device = manager.GetRunningDevice(id);
                        for (int type : kAlarmTypes)
                            device->RaiseAlarm(type, numbers.data(), channels);
                    }
                    plain.Add(uint64_t(Seconds(at) * 1e6));
                }
                std::printf("  tick, every task due, no subscriber: p50 %llu us, p99 %llu us (target < 5 ms); "
                            "plain loop of the same RaiseAlarm calls: p50 %llu us, p99 %llu us\n",
                            (unsigned long long)tick.Percentile(50), (unsigned long long)tick.Percentile(99),
                            (unsigned long long)plain.Percentile(50), (unsigned long long)plain.Percentile(99));
            }
            auto s = std::chrono::steady_clock::now();
            manager.StopSimulators(all);
            double stop = Seconds(s);
            ProcessSample stopped = CProcessStats::Sample();
            std::printf("  cycle %d: stop %.2f s (target < 10 s)\n", cycle, stop);
            Print("stopped", stopped);
            if (cycle == 1) {
                firstStopped = stopped;
                CLatencyStats tick;
                for (int i = 0; i < ticks; ++i) {
                    auto at = std::chrono::steady_clock::now();
                    manager.RunAlarmTick();
                    tick.Add(uint64_t(Seconds(at) * 1e6));
                }
                std::printf("  tick, no device running: p50 %llu us, p99 %llu us (target < 1 ms)\n",
                            (unsigned long long)tick.Percentile(50), (unsigned long long)tick.Percentile(99));
            } else {
                std::printf("  second cycle against the first: threads %d/%d, descriptors %d/%d, rss %+.1f%%\n",
                            stopped.threads, firstStopped.threads, stopped.descriptors, firstStopped.descriptors,
                            100.0 * (double(stopped.rssBytes) - double(firstStopped.rssBytes)) /
                                double(firstStopped.rssBytes));
            }
            if (stopped.threads != afterConstruction.threads || stopped.descriptors != afterConstruction.descriptors)
                ++failures;
        }
        manager.Shutdown();
    }
    std::filesystem::remove_all(dir);
    ProcessSample after = CProcessStats::Sample();
    Print("after shutdown", after);
    std::printf("manager_load: %s\n", failures ? "threads or descriptors left after a stop" : "done");
    return failures ? 1 : 0;
}
