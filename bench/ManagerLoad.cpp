// The simulator manager under load (loopback only, bounded): start and stop of many
// devices through the manager against the device farm's direct start in the same run,
// the idle cost of the manager, and the alarm tick and reload with 7 alarm types on every
// channel. Sources come from the fake provider (the manager's own work), or with `files`
// from 8 generated recordings in memory mode through liblumora.so.
//
//   manager_load [files] [devices=1000] [channels=4] [idle seconds=10] [ticks=200]
//   manager_load churn [devices=100] [seconds=600]: every device restarted every 1-3 s
//   manager_load subscribers [devices=1000] [rounds=100] [server cpus=0-3] [client cpus=4-7]:
//       the tick against a plain loop of its RaiseAlarm calls, with 5 alarm subscribers
//       per device in a client process of its own
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <list>
#include <malloc.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "app/config/CConfigStore.h"
#include "app/config/CSimulatorDeviceObj.h"
#include "app/manager/CSimulatorManager.h"
#include "app/manager/CDeviceFactory.h"
#include "app/manager/CLumoraSourceProvider.h"
#include "app/manager/testing/CFakeSourceProvider.h"
#include "app/manager/testing/CRecordingNotifier.h"
#include "app/manager/testing/CRecordingStateSink.h"
#include "bench/CDeviceFarm.h"
#include "bench/CLatencyStats.h"
#include "bench/CLoadClient.h"
#include "bench/CProcessStats.h"
#include "device/CDevice.h"
#include "device/modules/CAlarmMdl.h"
#include "sdk/sifton/writer/CQvavGenerator.h"
#include "tools/DebugOutput.h"
#include "tools/OSTimer.h"

namespace {

constexpr int kSources = 8;
constexpr int kAlarmTypes[] = {1, 2, 3, 4, 6, 7, 14};

double Seconds(std::chrono::steady_clock::time_point from)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// The allocator's bytes handed out and not freed: what a leak would grow, unlike the
// resident size, which also keeps what the allocator retains for reuse.
double HeapInUseMiB()
{
    struct mallinfo2 m = mallinfo2();
    return double(m.uordblks + m.hblkhd) / (1 << 20);
}

void Print(const char* what, const ProcessSample& s)
{
    std::printf("  %-28s threads %d, descriptors %d, rss %.1f MiB, heap in use %.2f MiB\n", what, s.threads,
                s.descriptors, double(s.rssBytes) / (1 << 20), HeapInUseMiB());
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

// kSources generated recordings of 10 s at 2 Mbit/s in `dir`.
std::vector<std::string> WriteRecordings(const std::filesystem::path& dir)
{
    std::vector<std::string> paths;
    for (int s = 0; s < kSources; ++s) {
        QvavStreamOptions options;
        options.start = 1700000000 + s;
        std::string path = (dir / ("source" + std::to_string(s) + ".qvav")).string();
        std::string error;
        if (!WriteGeneratedFile(options, path, &error))
            std::printf("  cannot write %s: %s\n", path.c_str(), error.c_str());
        paths.push_back(path);
    }
    return paths;
}

// Fills the store with `devices` simulators of `channels` channels over kSources sources,
// the recordings given or made-up paths for the fake provider.
std::map<int, SimulatorInfo> FillStore(CConfigStore& store, int devices, int channels, bool alarms,
                                       const std::vector<std::string>& recordings = {})
{
    std::vector<int> sources;
    for (int s = 0; s < kSources; ++s) {
        std::string name = size_t(s) < recordings.size() ? recordings[size_t(s)]
                                                         : "/video/source" + std::to_string(s) + ".qvav";
        std::u16string path(name.begin(), name.end());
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

// One manager's run: a store in a folder of its own, the doubles of the seams, and the
// manager once Open is called (after the store is filled).
class ManagerRun {
public:
    explicit ManagerRun(const std::string& name)
        : dir(std::filesystem::temp_directory_path() / ("tw-manager-" + name + "-" + std::to_string(getpid())))
    {
        std::filesystem::create_directories(dir);
        store = std::make_unique<CConfigStore>(dir, nullptr, dir / "key");
    }
    ~ManagerRun()
    {
        if (manager)
            manager->Shutdown();
        manager.reset();
        store.reset();
        std::filesystem::remove_all(dir);
    }
    ManagerRun(const ManagerRun&) = delete;
    ManagerRun& operator=(const ManagerRun&) = delete;

    // On the fake provider unless another is given; both must outlive the run.
    CSimulatorManager& Open(COSTimerService& timers, ISourceProvider* provider = nullptr)
    {
        manager = std::make_unique<CSimulatorManager>(
            CSimulatorManager::Services{*store, provider ? *provider : fake, factory, sink, notifier, timers, dir});
        PublishSimulatorManager(manager.get());
        return *manager;
    }
    // Starts every simulator of the map; true once the last posted 3 and the request's work
    // ended (bounded).
    bool StartAll(const std::map<int, SimulatorInfo>& all)
    {
        manager->StartSimulators(all);
        bool posted = sink.WaitFor(all.rbegin()->first, 3, 1, 120000);
        while (manager->IsStarting())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return posted;
    }

    std::filesystem::path dir;
    std::unique_ptr<CConfigStore> store;
    CFakeSourceProvider fake;
    CDeviceFactory factory;
    CRecordingStateSink sink;
    CRecordingNotifier notifier;
    std::unique_ptr<CSimulatorManager> manager;
};

// Every device restarted at its own random interval of 1-3 s, as the device page's
// restart cycle does; counts and memory sampled every 10 s.
int Churn(int devices, int seconds)
{
    int restarts = 0;
    std::vector<ProcessSample> samples;
    {
        ManagerRun run("churn");
        std::map<int, SimulatorInfo> all = FillStore(*run.store, devices, 4, false);
        CSimulatorManager& manager = run.Open(OSTimerDefaultService());
        CRecordingStateSink& sink = run.sink;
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
                run.fake.ForgetCalls();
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
    }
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

// The devices of the store started through a manager on the process's timer service (its
// alarm timer ticking every second over no task), left idle, then shut down.
double ManagerIdle(int devices, int channels, int idleSeconds, int* threads)
{
    ManagerRun run("idle");
    std::map<int, SimulatorInfo> all = FillStore(*run.store, devices, channels, false);
    run.Open(OSTimerDefaultService());
    run.StartAll(all);
    *threads = CProcessStats::Sample().threads;
    return IdleCores(idleSeconds);
}

// What the client process does: 5 sessions per device, each logged in and subscribed to
// one alarm type, reading whatever comes, until `seconds` have passed.
int SubscriberClients(int devices, double seconds)
{
    const int types[] = {1, 2, 3, 4, 6};
    std::vector<LoadClientResult> results(std::size(types));
    std::vector<std::thread> clients;
    for (size_t t = 0; t < std::size(types); ++t) {
        clients.emplace_back([&, t] {
            LoadClientOptions o;
            o.net = "127.93";
            o.devices = devices;
            o.channels = 0;
            o.threads = 1;
            o.durationSec = seconds;
            o.warmupSec = 0;
            o.alarmType = types[t];
            o.seed = uint32_t(t + 1);
            results[t] = CLoadClient(o).Run();
        });
    }
    uint64_t echoes = 0, reports = 0, failures = 0;
    for (size_t t = 0; t < clients.size(); ++t) {
        clients[t].join();
        echoes += results[t].alarmEchoes;
        reports += results[t].alarmReports;
        failures += results[t].connectFailures + results[t].loginTimeouts + results[t].unexpectedCloses +
                    results[t].protocolErrors;
    }
    std::printf("  clients: %llu subscriptions echoed, %llu alarm reports received, %llu failures\n",
                (unsigned long long)echoes, (unsigned long long)reports, (unsigned long long)failures);
    return failures ? 1 : 0;
}

// The alarm tick with 5 subscribers per device against a plain loop of the same RaiseAlarm
// calls, alternating, each after a pause in which the workers send the reports queued.
int Subscribers(int devices, int rounds, const std::string& serverCpus, const std::string& clientCpus)
{
    constexpr int kChannels = 4;
    constexpr int kPerDevice = 5;
    const double clientSeconds = 30 + rounds * 0.3;
    int go[2];
    if (pipe(go) != 0)
        return 1;
    // The client is forked before this process starts any thread.
    const pid_t child = fork();
    if (child == 0) {
        close(go[1]);
        CProcessStats::PinTo(clientCpus);
        char byte;
        if (read(go[0], &byte, 1) != 1)
            _exit(1);
        std::fflush(stdout);
        int rc = SubscriberClients(devices, clientSeconds);
        std::fflush(stdout);
        _exit(rc);
    }
    close(go[0]);
    CProcessStats::PinTo(serverCpus);
    std::printf("manager_load subscribers: %d devices x %d channels, %d subscribers each; server cpus %s, "
                "client cpus %s\n",
                devices, kChannels, kPerDevice, serverCpus.c_str(), clientCpus.c_str());
    int failed = 0;
    {
        COSTimerService timers(COSTimerService::Mode::Stepped); // ticks are run by hand below
        ManagerRun run("subscribers");
        std::map<int, SimulatorInfo> all = FillStore(*run.store, devices, kChannels, true);
        CSimulatorManager& manager = run.Open(timers);
        run.StartAll(all);
        (void)!write(go[1], "g", 1);

        auto subscribed = [&] {
            size_t n = 0;
            for (const auto& [id, info] : all) {
                CDevice* device = manager.GetRunningDevice(id);
                std::lock_guard<std::mutex> alarm(device->AlarmLock());
                n += device->Alarm() ? device->Alarm()->SubscriberCount() : 0;
            }
            return n;
        };
        const size_t wanted = size_t(devices) * kPerDevice;
        auto waitFrom = std::chrono::steady_clock::now();
        size_t have = 0;
        while ((have = subscribed()) < wanted && Seconds(waitFrom) < 25)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::printf("  %zu of %zu subscriptions after %.1f s\n", have, wanted, Seconds(waitFrom));
        failed |= have < wanted;

        std::vector<int> numbers;
        for (int c = 0; c < kChannels; ++c)
            numbers.push_back(c);
        CLatencyStats tick, plain;
        double tickSum = 0, plainSum = 0;
        auto runTick = [&] {
            auto at = std::chrono::steady_clock::now();
            manager.RunAlarmTick();
            tickSum += Seconds(at) * 1e6;
            tick.Add(uint64_t(Seconds(at) * 1e6));
        };
        auto runPlain = [&] {
            auto at = std::chrono::steady_clock::now();
            for (const auto& [id, info] : all) {
                CDevice* device = manager.GetRunningDevice(id);
                for (int type : kAlarmTypes)
                    device->RaiseAlarm(type, numbers.data(), kChannels);
            }
            plainSum += Seconds(at) * 1e6;
            plain.Add(uint64_t(Seconds(at) * 1e6));
        };
        // Each raise toggles: the order alternates so that both switch alarms on as often as off.
        for (int r = 0; r < rounds; ++r) {
            for (int half = 0; half < 2; ++half) {
                if ((r + half) % 2 == 0)
                    runTick();
                else
                    runPlain();
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        std::printf("  tick, %zu tasks due, %zu subscribers: p50 %llu us, p99 %llu us, mean %.0f us\n",
                    manager.Schedule().Tasks().size(), have,
                    (unsigned long long)tick.Percentile(50), (unsigned long long)tick.Percentile(99),
                    tickSum / rounds);
        std::printf("  plain loop of the same RaiseAlarm calls:  p50 %llu us, p99 %llu us, mean %.0f us\n",
                    (unsigned long long)plain.Percentile(50), (unsigned long long)plain.Percentile(99),
                    plainSum / rounds);
        std::printf("  tick / plain: p50 %.3f, mean %.3f (target <= 1.10)\n",
                    double(tick.Percentile(50)) / double(std::max<uint64_t>(1, plain.Percentile(50))),
                    tickSum / std::max(1.0, plainSum));
        std::fflush(stdout);
        int status = 0;
        waitpid(child, &status, 0); // the clients end by themselves
        failed |= !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    }
    close(go[1]);
    std::printf("manager_load subscribers: %s\n", failed ? "FAILED" : "done");
    return failed;
}

} // namespace

int main(int argc, char** argv)
{
    CProcessStats::RaiseDescriptorLimit(1 << 20);
    SetDebugCapture([](const std::string&) {}); // one line per device started without an account
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "churn")
        return Churn(argc > 2 ? std::atoi(argv[2]) : 100, argc > 3 ? std::atoi(argv[3]) : 600);
    if (mode == "subscribers")
        return Subscribers(argc > 2 ? std::atoi(argv[2]) : 1000, argc > 3 ? std::atoi(argv[3]) : 100,
                           argc > 4 ? argv[4] : "0-3", argc > 5 ? argv[5] : "4-7");
    const bool files = mode == "files";
    const int first = files ? 2 : 1;
    const int devices = argc > first ? std::atoi(argv[first]) : 1000;
    const int channels = argc > first + 1 ? std::atoi(argv[first + 1]) : 4;
    const int idleSeconds = argc > first + 2 ? std::atoi(argv[first + 2]) : 10;
    const int ticks = argc > first + 3 ? std::atoi(argv[first + 3]) : 200;
    std::printf("manager_load: %d devices x %d channels, %d sources (%s)\n", devices, channels, kSources,
                files ? "recordings in memory through liblumora.so" : "fake provider");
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
    if (!files) {
        int managerThreads = 0;
        double managerIdle = ManagerIdle(devices, channels, idleSeconds, &managerThreads);
        std::printf("  idle through the manager (its alarm timer on the process's timer service, no task): "
                    "%.4f%% of a core (farm %.4f%%, difference %+.4f%%, target within 0.05%%); threads %d "
                    "(farm %d, target farm + 1)\n",
                    managerIdle * 100, farmIdle * 100, (managerIdle - farmIdle) * 100, managerThreads, farmThreads);
    }

    int failures = 0;
    {
        CLumoraSourceProvider lumora;
        COSTimerService timers(COSTimerService::Mode::Stepped); // ticks are run by hand below
        ManagerRun run("load");
        std::map<int, SimulatorInfo> all = FillStore(*run.store, devices, channels, true,
                                                     files ? WriteRecordings(run.dir) : std::vector<std::string>{});
        CSimulatorManager& manager = run.Open(timers, files ? &lumora : nullptr);
        CRecordingStateSink& sink = run.sink;
        CFakeSourceProvider& fake = run.fake;
        ProcessSample afterConstruction = CProcessStats::Sample();

        auto reloadAt = std::chrono::steady_clock::now();
        manager.ReloadAlarmTasks();
        double reload = Seconds(reloadAt);
        std::printf("  reload of %zu tasks: %.1f ms (target < 50 ms)\n", manager.Schedule().Tasks().size(),
                    reload * 1000);

        ProcessSample firstStopped{};
        double firstHeap = 0;
        for (int cycle = 1; cycle <= 2; ++cycle) {
            sink.Clear();
            fake.ForgetCalls();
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
                firstHeap = HeapInUseMiB();
                CLatencyStats tick;
                for (int i = 0; i < ticks; ++i) {
                    auto at = std::chrono::steady_clock::now();
                    manager.RunAlarmTick();
                    tick.Add(uint64_t(Seconds(at) * 1e6));
                }
                std::printf("  tick, no device running: p50 %llu us, p99 %llu us (target < 1 ms)\n",
                            (unsigned long long)tick.Percentile(50), (unsigned long long)tick.Percentile(99));
            } else {
                std::printf("  second cycle against the first: threads %d/%d, descriptors %d/%d, rss %+.1f%%, "
                            "heap in use %+.3f MiB\n",
                            stopped.threads, firstStopped.threads, stopped.descriptors, firstStopped.descriptors,
                            100.0 * (double(stopped.rssBytes) - double(firstStopped.rssBytes)) /
                                double(firstStopped.rssBytes),
                            HeapInUseMiB() - firstHeap);
            }
            // The recordings' engines keep running, on the timer service's thread, until the
            // shutdown; each source keeps its file open.
            const int sourceThreads = files ? 1 : 0;
            const int sourceDescriptors = files ? kSources : 0;
            if (stopped.threads != afterConstruction.threads + sourceThreads ||
                stopped.descriptors != afterConstruction.descriptors + sourceDescriptors)
                ++failures;
        }
        manager.Shutdown();
        Print("after the manager's shutdown", CProcessStats::Sample());
    }
    ProcessSample after = CProcessStats::Sample();
    Print("after shutdown", after);
    std::printf("manager_load: %s\n", failures ? "threads or descriptors left after a stop" : "done");
    return failures ? 1 : 0;
}
