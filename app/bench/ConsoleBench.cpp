// The console under load, each figure beside a baseline of the same run: state reports
// from four threads into the real device page with a 5 ms heartbeat on the UI thread, a
// refresh of 1000 devices x 16 channels, the alarm tree and the 16,000-row alarm list,
// and the memory of all of it above an empty page. Run on the offscreen platform.
#include "app/CAlarmList.h"
#include "app/CDeviceListModel.h"
#include "app/CDialogRunner.h"
#include "app/CSimulatorListDlg.h"
#include "app/bench/CHeartbeat.h"
#include "app/bench/ConsoleBenchSupport.h"
#include "app/console/tests/CFakeSimulatorControl.h"
#include "bench/CLatencyStats.h"
#include "bench/CProcessStats.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

constexpr int kDevices = 1000;

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point from)
{
    return std::chrono::duration<double>(Clock::now() - from).count();
}

struct Page {
    CBenchStore store;
    CFakeSimulatorControl manager;
    SilentNotifier notifier;
    CDialogRunner dialogs;
    std::unique_ptr<CSimulatorListDlg> page;

    explicit Page(int channels, int devices = kDevices)
    {
        store.Fill({.devices = devices, .channels = channels});
        page = std::make_unique<CSimulatorListDlg>(manager, store.Store(), notifier, dialogs);
        page->resize(900, 600);
        page->show();
        QApplication::processEvents();
    }
};

void Report(benchmark::State& state, const CHeartbeat& beat)
{
    state.counters["beats"] = double(beat.Lateness().Count());
    state.counters["late_p99_ms"] = double(beat.Lateness().Percentile(99)) / 1000;
    state.counters["late_max_ms"] = double(beat.Lateness().Max()) / 1000;
}

constexpr int kReportIterations = 500;  // enough beats for a p99

// 4 threads x 10 rounds of 1, 3, 0 for every device; the UI thread runs its own event loop
// meanwhile, as the console does.
void BM_StateReportsIntoThePage(benchmark::State& state)
{
    Page p(4);
    CHeartbeat beat;
    const int reports = 10 * 3 * kDevices;
    double uiSeconds = 0;
    // One heartbeat through every run: a run alone is shorter than a beat.
    beat.Start();
    for (auto _ : state) {
        std::atomic<int> done{0};
        QEventLoop loop;
        const double cpu = ThreadCpuSeconds();
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                for (int round = 0; round < 10; ++round)
                    for (int d = t; d < kDevices; d += 4)
                        for (int s : {1, 3, 0})
                            p.page->StateSink().PostSimulatorState(d, s);
                if (done.fetch_add(1) == 3)
                    QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
            });
        }
        loop.exec();
        for (auto& t : threads)
            t.join();
        QCoreApplication::processEvents();
        uiSeconds += ThreadCpuSeconds() - cpu;
    }
    beat.Stop();
    state.counters["ui_us_per_report"] = uiSeconds * 1e6 / (double(reports) * double(state.iterations()));
    Report(state, beat);
}
BENCHMARK(BM_StateReportsIntoThePage)->Iterations(kReportIterations)->Unit(benchmark::kMillisecond)->UseRealTime();

// The baseline: the same heartbeat on an idle UI thread, 20 ms a turn.
void BM_BaselineHeartbeatIdle(benchmark::State& state)
{
    Page p(4);
    CHeartbeat beat;
    beat.Start();
    for (auto _ : state) {
        QEventLoop loop;
        QTimer::singleShot(20, &loop, [&loop] { loop.quit(); });
        loop.exec();
    }
    beat.Stop();
    Report(state, beat);
}
BENCHMARK(BM_BaselineHeartbeatIdle)->Iterations(100)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RefreshThousandDevicesSixteenChannels(benchmark::State& state)
{
    Page p(16);
    for (auto _ : state) {
        p.page->Logic().Refresh();
        QApplication::processEvents();
    }
}
BENCHMARK(BM_RefreshThousandDevicesSixteenChannels)->Unit(benchmark::kMillisecond);

// The baseline: the store's copy of the same records alone.
void BM_BaselineCopyTheRecords(benchmark::State& state)
{
    CBenchStore store;
    store.Fill({.devices = kDevices, .channels = 16});
    for (auto _ : state) {
        std::map<int32_t, CSimulatorDeviceObj> all;
        store.Store().GetAllSimulators(all);
        benchmark::DoNotOptimize(all);
    }
}
BENCHMARK(BM_BaselineCopyTheRecords)->Unit(benchmark::kMillisecond);

// 1000 devices x 16 channels, one automatic alarm on every channel: 16,000 alarm rows.
const BenchStoreShape kAlarmShape{.devices = kDevices, .channels = 16, .alarmTypesPerChannel = 1};

struct AlarmPage {
    CBenchStore store;
    SilentNotifier notifier;
    CSimulatorManager* manager = nullptr;
    std::unique_ptr<CAlarmList> page;

    AlarmPage()
    {
        store.Fill(kAlarmShape);
        page = std::make_unique<CAlarmList>(store.Store(), notifier, manager);
        page->resize(900, 600);
        page->show();
        QApplication::processEvents();
    }
};

// What the page's button does: the loader reads the store, one queued call builds the tree
// and the list. ui_ms is the UI thread's CPU time for it; wall time includes the loader.
void BM_AlarmTreeAndListLoad(benchmark::State& state)
{
    AlarmPage p;
    double uiSeconds = 0, paintSeconds = 0;
    for (auto _ : state) {
        const double cpu = ThreadCpuSeconds();
        p.page->StartLoadIfIdle();
        while (p.page->Loading())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        uiSeconds += ThreadCpuSeconds() - cpu;
        const auto paint = Clock::now();
        QCoreApplication::processEvents();
        paintSeconds += SecondsSince(paint);
    }
    state.counters["rows"] = double(p.page->Logic().Rows().size());
    state.counters["ui_ms"] = uiSeconds * 1e3 / double(state.iterations());
    state.counters["then_paint_ms"] = paintSeconds * 1e3 / double(state.iterations());
}
BENCHMARK(BM_AlarmTreeAndListLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

// The list alone: the page fills it from the store as it is made, the tree stays empty.
void BM_AlarmListAtConstruction(benchmark::State& state)
{
    AlarmPage p;
    for (auto _ : state) {
        CAlarmList page(p.store.Store(), p.notifier, p.manager);
        benchmark::DoNotOptimize(page.Logic().Rows().size());
    }
}
BENCHMARK(BM_AlarmListAtConstruction)->Unit(benchmark::kMillisecond);

// The baseline: the loader's read of the store alone.
void BM_BaselineAlarmSnapshot(benchmark::State& state)
{
    CBenchStore store;
    store.Fill(kAlarmShape);
    for (auto _ : state)
        benchmark::DoNotOptimize(CAlarmListLogic::LoadSnapshot(store.Store()));
}
BENCHMARK(BM_BaselineAlarmSnapshot)->Unit(benchmark::kMillisecond);

void WaitForAlarmLoad(CAlarmList& page)
{
    page.StartLoadIfIdle();
    while (page.Loading())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QCoreApplication::processEvents();
}

// Heap and resident memory of both pages with 1000 devices x 16 channels listed and the
// tree built (and with the argument's alarm types on every channel), above the same pages
// empty. The store's records, the device page and the alarm page are counted apart. Run
// it alone for the resident figure: it is the process's, earlier runs leave free heap.
void BM_MemoryAboveAnEmptyList(benchmark::State& state)
{
    for (auto _ : state) {
        CBenchStore store;
        CFakeSimulatorControl control;
        SilentNotifier notifier;
        CDialogRunner dialogs;
        CSimulatorManager* manager = nullptr;
        CSimulatorListDlg devices(control, store.Store(), notifier, dialogs);
        CAlarmList alarms(store.Store(), notifier, manager);
        devices.resize(900, 600);
        alarms.resize(900, 600);
        devices.show();
        alarms.show();
        WaitForAlarmLoad(alarms);
        const size_t heapEmpty = HeapBytesInUse();
        const uint64_t rssEmpty = CProcessStats::Sample().rssBytes;

        store.Fill({.devices = kDevices, .channels = 16, .alarmTypesPerChannel = int(state.range(0))});
        const size_t heapStore = HeapBytesInUse();
        devices.Logic().Refresh();
        QCoreApplication::processEvents();
        const size_t heapDevices = HeapBytesInUse();
        WaitForAlarmLoad(alarms);
        const size_t heapFull = HeapBytesInUse();
        const uint64_t rssFull = CProcessStats::Sample().rssBytes;

        const double mib = 1 << 20;
        state.counters["heap_MiB"] = double(heapFull - heapEmpty) / mib;
        state.counters["store_MiB"] = double(heapStore - heapEmpty) / mib;
        state.counters["device_page_MiB"] = double(heapDevices - heapStore) / mib;
        state.counters["alarm_page_MiB"] = double(heapFull - heapDevices) / mib;
        state.counters["rss_MiB"] = (double(rssFull) - double(rssEmpty)) / mib;
    }
}
BENCHMARK(BM_MemoryAboveAnEmptyList)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
