// The device page under load: state reports from four threads into the real page and
// model, and a refresh of 1000 devices x 16 channels, each beside a plain baseline of the
// same work without the page. Run on the offscreen platform.
#include "app/CDeviceListModel.h"
#include "app/CDialogRunner.h"
#include "app/CSimulatorListDlg.h"
#include "app/config/CConfigStore.h"
#include "app/console/tests/CFakeSimulatorControl.h"
#include "app/manager/INotifier.h"

#include <QApplication>
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <unistd.h>

namespace {

class SilentNotifier : public INotifier {
public:
    void ShowMessage(const std::u16string&) override {}
};

constexpr int kDevices = 1000;

struct Page {
    std::filesystem::path dir;
    std::unique_ptr<CConfigStore> store;
    CFakeSimulatorControl manager;
    SilentNotifier notifier;
    CDialogRunner dialogs;
    std::unique_ptr<CSimulatorListDlg> page;

    explicit Page(int channels)
    {
        char pattern[] = "/tmp/tw-bench-XXXXXX";
        dir = ::mkdtemp(pattern);
        store = std::make_unique<CConfigStore>(dir, nullptr, dir / "key");
        for (int i = 0; i < kDevices; ++i) {
            CSimulatorDeviceObj d;
            d.Name = u"Simulator";
            d.DeviceIP = u"127.0.1.1";
            d.DevicePort = 37777 + i;
            for (int c = 0; c < channels; ++c)
                d.channels[c] = ChannelInfo{c, 0, 0, u"通道"};
            store->AddSimulator(d);
        }
        page = std::make_unique<CSimulatorListDlg>(manager, *store, notifier, dialogs);
        page->resize(900, 600);
        page->show();
        QApplication::processEvents();
    }
    ~Page()
    {
        page.reset();
        store.reset();
        std::filesystem::remove_all(dir);
    }
};

// 4 threads x 10 rounds of 1, 3, 0 for every device; the UI thread drains as it runs.
void BM_StateReportsIntoThePage(benchmark::State& state)
{
    Page p(4);
    const int reports = 4 * 10 * 3 * (kDevices / 4);
    for (auto _ : state) {
        std::atomic<int> done{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                for (int round = 0; round < 10; ++round)
                    for (int d = t; d < kDevices; d += 4)
                        for (int s : {1, 3, 0})
                            p.page->StateSink().PostSimulatorState(d, s);
                done.fetch_add(1);
            });
        }
        double uiSeconds = 0;
        while (done.load() < 4 || QCoreApplication::instance()->thread() == nullptr) {
            const auto start = std::chrono::steady_clock::now();
            QCoreApplication::processEvents();
            uiSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (done.load() == 4)
                break;
        }
        for (auto& t : threads)
            t.join();
        const auto start = std::chrono::steady_clock::now();
        QCoreApplication::processEvents();
        uiSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.counters["ui_us_per_report"] = uiSeconds * 1e6 / reports;
    }
}
BENCHMARK(BM_StateReportsIntoThePage)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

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
    Page p(16);
    for (auto _ : state) {
        std::map<int32_t, CSimulatorDeviceObj> all;
        p.store->GetAllSimulators(all);
        benchmark::DoNotOptimize(all);
    }
}
BENCHMARK(BM_BaselineCopyTheRecords)->Unit(benchmark::kMillisecond);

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
