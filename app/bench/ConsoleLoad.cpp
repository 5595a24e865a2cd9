// The console with many devices, as the operator runs it (loopback only, bounded):
//
//   console_load cycle [devices=1000] [seconds=60]
//     every device ticked and started once, then cycling every 1-2 s through the restart
//     schedule on the real manager (fake provider, real devices on 127.x addresses): the UI
//     thread's CPU time, the lateness of a 5 ms heartbeat outside the manager's start and
//     stop calls, and those calls' own UI time; beside 10 s of the same page idle first.
//   console_load exit [devices=1000]
//     the program's frame (CTarnwickApp, as main() builds it) in a child process on a
//     temporary Data/ of its own: all devices started with the page's buttons, stopped with
//     its Stop button (the baseline), started again, then SIGTERM; the time to the exit.
#include "app/CDialogRunner.h"
#include "app/CSimulatorListDlg.h"
#include "app/CTarnwickApp.h"
#include "app/bench/CHeartbeat.h"
#include "app/bench/ConsoleBenchSupport.h"
#include "app/config/CrashDumpHandler.h"
#include "app/console/CManagerControl.h"
#include "app/console/Utf8Text.h"
#include "app/manager/CSimulatorManager.h"
#include "app/manager/testing/CFakeSourceProvider.h"
#include "app/manager/testing/CTestDeviceFactory.h"
#include "bench/CProcessStats.h"
#include "device/discovery/CDeviceRegistry.h"
#include "provider/DeviceFunctions.h"
#include "tools/OSTimer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point from)
{
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// A second address byte of this process's own, so parallel runs do not collide.
int AddressByte()
{
    // Gives 150 to 189: pid 4321 leaves 1 after the division by 40, so the byte is 151. In exit
    // mode the parent picks it and stores it with the devices.
    return 150 + int(::getpid() % 40);
}

// Times the page's calls into the manager on the UI thread.
class CTimedControl : public ISimulatorControl {
public:
    // Keeps only a reference, so the inner control must outlive this object.
    explicit CTimedControl(ISimulatorControl& inner) : m_inner(inner) {}

    // Only the start and stop calls are timed. The other calls pass straight through, and their
    // cost counts as UI time outside the manager's calls.
    bool IsStarting() const override { return m_inner.IsStarting(); }
    int StartSimulators(const std::map<int32_t, SimulatorInfo>& simulators) override
    {
        // The guard measures by scope: its destructor runs after the result is computed, so it
        // must be created before the inner call.
        const Call call(*this, startUs);
        const int result = m_inner.StartSimulators(simulators);
        // -1 is a refusal, any other result counts as a start. Refused calls are timed too, so the
        // printed number of start calls is started plus refused.
        ++(result == -1 ? refused : started);
        return result;
    }
    void StopSimulators(const std::map<int32_t, SimulatorInfo>& simulators) override
    {
        const Call call(*this, stopUs);
        m_inner.StopSimulators(simulators);
        ++stopped;
    }
    bool IsSimulatorRunning(int32_t id) override { return m_inner.IsSimulatorRunning(id); }
    bool AnyChannelFailed(int32_t id) override { return m_inner.AnyChannelFailed(id); }
    void ReloadAlarmTasks() override { m_inner.ReloadAlarmTasks(); }
    std::map<int32_t, std::u16string> ChannelStatusTexts(int32_t id) override { return m_inner.ChannelStatusTexts(id); }

    // Assigns from a fresh wrapper of the same control, which brings every figure back to zero.
    void Reset() { *this = CTimedControl(m_inner); }

    // Both hold whole microseconds per call; PrintCalls turns them into milliseconds.
    CLatencyStats startUs, stopUs;
    int started = 0, refused = 0, stopped = 0;
    double callSeconds = 0, callCpuSeconds = 0;  // wall and UI-thread CPU inside the calls

private:
    // One timed call: the constructor reads both clocks, the destructor adds the differences to
    // the owner. Both must run on the same thread, because the CPU clock is that of the calling
    // thread.
    class Call {
    public:
        Call(CTimedControl& owner, CLatencyStats& stats)
            : m_owner(owner), m_stats(stats), m_start(Clock::now()), m_cpu(ThreadCpuSeconds())
        {
        }
        ~Call()
        {
            // Read once, so the running total and the single sample come from the same
            // measurement.
            const double wall = SecondsSince(m_start);
            m_owner.callSeconds += wall;
            m_owner.callCpuSeconds += ThreadCpuSeconds() - m_cpu;
            // The cast drops the fraction: 0.0123456 s is stored as 12345 microseconds.
            m_stats.Add(uint64_t(wall * 1e6));
        }

    private:
        CTimedControl& m_owner;
        CLatencyStats& m_stats;
        Clock::time_point m_start;
        double m_cpu;
    };
    // The reference member rules out a generated assignment. This one copies the figures and
    // leaves m_inner alone, so a new figure must be added here too or Reset would not clear it.
    CTimedControl& operator=(const CTimedControl& other)
    {
        startUs = other.startUs, stopUs = other.stopUs;
        started = other.started, refused = other.refused, stopped = other.stopped;
        callSeconds = other.callSeconds, callCpuSeconds = other.callCpuSeconds;
        return *this;
    }

    ISimulatorControl& m_inner;
};

// Counts the state reports on their way to the page. The counter is atomic, so posts from several
// threads need no lock, and relaxed order is enough because no other data depends on it.
class CCountingSink : public ISimulatorStateSink {
public:
    explicit CCountingSink(ISimulatorStateSink& inner) : m_inner(inner) {}
    void PostSimulatorState(int simulatorID, int state) override
    {
        posts.fetch_add(1, std::memory_order_relaxed);
        m_inner.PostSimulatorState(simulatorID, state);
    }
    std::atomic<int> posts{0};

private:
    ISimulatorStateSink& m_inner;
};

void PrintCalls(const char* what, const CLatencyStats& us)
{
    std::printf("  %-6s calls %6zu: p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", what, us.Count(),
                double(us.Percentile(50)) / 1e3, double(us.Percentile(99)) / 1e3, double(us.Max()) / 1e3);
}

// Runs the UI thread's event loop for the given time and prints what it cost; gives the
// UI thread's share of a core.
double MeasureWindow(int seconds, CTimedControl& timed, CCountingSink& sink)
{
    // Must come before the heartbeat starts: the heartbeat reads callSeconds as a running total,
    // which may not fall back to zero inside a window.
    timed.Reset();
    CHeartbeat beat([&timed] { return timed.callSeconds; });
    // The sink's counter runs on through all windows, so this window's reports are a difference.
    const int posts = sink.posts.load();
    const double cpu = ThreadCpuSeconds();
    const ProcessSample from = CProcessStats::Sample();
    beat.Start();
    // Ends exec() below after the given time. The application object stays alive, so a second
    // window can follow the first.
    QTimer::singleShot(seconds * 1000, [] { QCoreApplication::quit(); });
    QApplication::exec();
    beat.Stop();
    const ProcessSample to = CProcessStats::Sample();
    const double wall = to.wallSeconds - from.wallSeconds;
    const double ui = ThreadCpuSeconds() - cpu;

    std::printf("%.1f s: %d starts (%d refused while one ran), %d stops, %d state reports\n", wall,
                timed.started, timed.refused, timed.stopped, sink.posts.load() - posts);
    // With 0.6 s of UI CPU in a 10 s window, 0.2 s of it inside the calls, this prints 6%, 4%
    // outside and 2% inside. The wall time in brackets can be larger than the CPU time, since a
    // call that waits uses no CPU.
    std::printf("  UI thread: %.2f%% of a core; outside the manager's calls %.2f%%; inside them %.2f%% "
                "(%.1f s wall)\n",
                100 * ui / wall, 100 * (ui - timed.callCpuSeconds) / wall, 100 * timed.callCpuSeconds / wall,
                timed.callSeconds);
    std::printf("  process: %.2f cores, %d threads, rss %.1f MiB\n", CProcessStats::Cores(from, to), to.threads,
                double(to.rssBytes) / (1 << 20));
    PrintCalls("start", timed.startUs);
    PrintCalls("stop", timed.stopUs);
    const CLatencyStats& late = beat.Lateness();
    const CLatencyStats& outside = beat.LatenessOutsideExcluded();
    std::printf("  heartbeat 5 ms, %zu beats: late p99 %.2f ms, max %.2f ms; outside the manager's calls p99 "
                "%.2f ms, max %.2f ms\n",
                late.Count(), double(late.Percentile(99)) / 1e3, double(late.Max()) / 1e3,
                double(outside.Percentile(99)) / 1e3, double(outside.Max()) / 1e3);
    // A fraction, not a percentage: 0.06 for 6% of a core.
    return ui / wall;
}

int Cycle(int devices, int seconds)
{
    // 65536 descriptors, raised before any device is started.
    CProcessStats::RaiseDescriptorLimit(1 << 16);
    CDeviceRegistry::Instance().SetDiscoveryEndpoint("127.255.255.255", 0);  // loopback only
    CBenchStore store;
    // Added before Fill, which needs the id for the channels. AddFileSource only stores the path
    // as text, so no such file has to exist.
    const int source = store.Store().AddFileSource(u"clip", u"/video/clip.qvav", false);
    store.Fill({.devices = devices, .channels = 4, .addressByte = AddressByte(), .restartEvery1To2s = true,
                .sourceID = source});

    CFakeSourceProvider provider;
    CTestDeviceFactory factory;
    SilentNotifier notifier;
    COSTimerService timers;
    // The page needs a control and the manager needs the page's state sink, so neither can be
    // built with the other at hand. The control is made empty and gets its manager through
    // SetManager once both exist.
    CManagerControl control;
    CTimedControl timed(control);
    CDialogRunner dialogs;
    CSimulatorListDlg page(timed, store.Store(), notifier, dialogs);
    CCountingSink sink(page.StateSink());
    // Declared after everything it is given, so it is destroyed before them.
    CSimulatorManager manager({store.Store(), provider, factory, sink, notifier, timers, store.Folder()});
    control.SetManager(&manager);
    page.resize(900, 600);
    page.show();
    page.Logic().Refresh();

    // The baseline: the same page and heartbeat, every device listed, none running.
    std::printf("idle page, none running: ");
    const double idle = MeasureWindow(10, timed, sink);

    // The operator ticks every device and presses Start once: that arms every restart timer.
    page.Logic().SelectAll(true);
    const auto start = Clock::now();
    // Two times start here: startCall is how long Start() held the UI thread, the later one how
    // long it took until the manager had finished starting.
    page.Logic().Start();
    const double startCall = SecondsSince(start);
    // The UI thread goes on handling events while it waits, at most 20 ms a pass. The loop ends
    // when starting ends, whether or not each device came up, which is why the number running is
    // printed as well.
    while (manager.IsStarting())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::printf("%d devices x 4 channels on 127.%d.x.y: first start call %.1f ms, all running after %.2f s (%zu)\n",
                devices, AddressByte(), startCall * 1e3, SecondsSince(start), manager.RunningSimulators().size());

    std::printf("cycling: ");
    // Taking off the idle share leaves the cost of the cycling: 0.09 against 0.02 gives 7% of a
    // core.
    const double cycling = MeasureWindow(seconds, timed, sink);
    std::printf("UI thread above the idle page (the heartbeat's own cost): %.2f%% of a core\n",
                100 * (cycling - idle));
    // Shut down while the page, the sink and the store are still there.
    manager.Shutdown();
    return 0;
}

// The child: the program as main() builds it, driven through the device page's buttons.
int ExitChild(int devices)
{
    InstallCrashDumpHandler();
    DEVICE_IniNetSDK();
    CDeviceRegistry::Instance().SetDiscoveryEndpoint("127.255.255.255", 0);
    // QApplication keeps references to argc and argv, so these locals are declared before it and
    // outlive it.
    int argc = 1;
    char name[] = "console_load";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    CTarnwickApp app;

    CSimulatorListDlg* page = nullptr;
    // Takes the first device page found below a top-level window. findChild looks at children
    // only, not at the window itself.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (!page)
            page = w->findChild<CSimulatorListDlg*>();
    if (page == nullptr) {
        std::fprintf(stderr, "console_load: no device page\n");
        return 2;
    }
    // Looks the buttons up by object name, so the names used below must stay the same as the
    // page's.
    auto button = [page](const char* name) { return page->findChild<QAbstractButton*>(QString::fromLatin1(name)); };
    // The manager may not be published yet, hence the null check. The count must match exactly, so
    // a stop or start still under way is not taken for the finished state.
    const auto allRunning = [devices] {
        CSimulatorManager* m = PublishedSimulatorManager();
        return m && !m->IsStarting() && int(m->RunningSimulators().size()) == devices;
    };
    // 0: nothing pressed yet; 1: waiting for the first start; 2: waiting for the start after the
    // Stop; 3: done, only the signal is awaited.
    int phase = 0;
    double stopSeconds = 0;
    Clock::time_point started;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        if (phase == 0) {
            button("selectAll")->click();
            started = Clock::now();
            button("startButton")->click();
            phase = 1;
        } else if ((phase == 1 || phase == 2) && allRunning()) {
            if (phase == 1) {
                std::printf("started %d in %.2f s\n", devices, SecondsSince(started));
                const auto stop = Clock::now();
                // click() returns after the directly connected slots have run, so this is the time
                // the Stop button holds the UI thread.
                button("stopButton")->click();
                stopSeconds = SecondsSince(stop);
                button("startButton")->click();
                phase = 2;
            } else {
                // The parent scans for this line and takes the number as the baseline.
                std::printf("ready %.3f\n", stopSeconds);
                // Stdout is a pipe here and therefore fully buffered. Without the flush the line
                // would stay in this process, which keeps running, and the parent would go on
                // waiting for it.
                std::fflush(stdout);
                phase = 3;
                driver.stop();
            }
        }
    });
    // Polls every 50 ms, so a start time printed above can be up to about that much too long.
    driver.start(50);
    // Runs until the parent's signal; the result becomes the exit code that the parent prints.
    return app.Run();
}

int Exit(int devices)
{
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/tw-exit-XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(pattern);
    std::filesystem::create_directories(folder / "Data");
    std::filesystem::create_directories(folder / "config");
    {
        // The block ends the store before the child is started: the store writes its file when it
        // is destroyed, and the child has to find it complete.
        CBenchStore store(folder);
        const int source = store.Store().AddFileSource(u"sample", Utf8ToU16(SAMPLE_RECORDING), false);
        store.Fill({.devices = devices, .channels = 4, .addressByte = AddressByte(), .sourceID = source});
    }
    // The process's store is based on the module's directory, so the program is copied next to
    // this Data/. A symbolic link would not do, since /proc/self/exe resolves to the real file.
    std::filesystem::copy_file(std::filesystem::read_symlink("/proc/self/exe"), folder / "console_load");

    int out[2];
    if (::pipe(out) != 0)
        return 1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        const std::string program = (folder / "console_load").string();
        const std::string count = std::to_string(devices);
        // The whole environment is replaced: home and settings lie in the temporary folder, so the
        // user's own are not touched, and the offscreen platform needs no display.
        std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen", "HOME=" + folder.string(),
                                        "XDG_CONFIG_HOME=" + (folder / "config").string(), "PATH=/usr/bin:/bin"};
        // These pointers lead into the strings of env, which must not change from here on; the
        // null pointer ends the list.
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        const char* argv[] = {program.c_str(), "exit-child", count.c_str(), nullptr};
        ::execve(program.c_str(), const_cast<char* const*>(argv), envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    // The parent's own write end is closed by now, so fgets meets the end of the file if the child
    // dies early.
    FILE* child = ::fdopen(out[0], "r");
    char line[256];
    // -1 stands for no ready line seen; a measured time is not negative.
    double stopSeconds = -1;
    while (std::fgets(line, sizeof line, child)) {
        std::fputs(line, stdout);
        // "ready 0.812" gives 1 and ends the loop with the child still running; a "started" line
        // gives 0 and is only echoed.
        if (std::sscanf(line, "ready %lf", &stopSeconds) == 1)
            break;
    }
    int status = 0;
    if (stopSeconds < 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        std::fprintf(stderr, "console_load: the program never had all %d devices running\n", devices);
        std::filesystem::remove_all(folder);
        return 1;
    }
    // The program loaded it long ago: what is there after the exit is its last save.
    std::filesystem::remove(folder / "Data" / "Simulator.xml");
    const auto signalled = Clock::now();
    ::kill(pid, SIGTERM);
    ::waitpid(pid, &status, 0);
    const double exitSeconds = SecondsSince(signalled);
    // Closed only after the exit: a child still printing to a pipe without a reader would get
    // SIGPIPE and spoil the exit code.
    std::fclose(child);
    const bool saved = std::filesystem::exists(folder / "Data" / "Simulator.xml");
    // With 1.20 s for Stop and 1.50 s for the exit the difference prints as +0.30 s. A child ended
    // by a signal shows the negative signal number, -9 for SIGKILL.
    std::printf("%d devices: the page's Stop of all %.2f s; SIGTERM to exit %.2f s (%+.2f s), exit code %d, "
                "Simulator.xml %s\n",
                devices, stopSeconds, exitSeconds, exitSeconds - stopSeconds,
                WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status), saved ? "saved" : "missing");
    std::filesystem::remove_all(folder);
    return 0;
}

// The fallback covers only a missing argument; text that is no number becomes 0 through atoi.
int Arg(int argc, char** argv, int i, int fallback)
{
    return argc > i ? std::atoi(argv[i]) : fallback;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    // Used by Exit for its child. It is tested before any QApplication exists, because ExitChild
    // makes its own.
    if (mode == "exit-child")
        return ExitChild(Arg(argc, argv, 2, 1000));
    if (mode == "exit")
        return Exit(Arg(argc, argv, 2, 1000));
    if (mode == "cycle") {
        // The last 0 keeps a platform the user has already set. It must come before QApplication,
        // which reads the variable.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        QApplication app(argc, argv);
        return Cycle(Arg(argc, argv, 2, 1000), Arg(argc, argv, 3, 60));
    }
    std::fprintf(stderr, "usage: console_load cycle [devices] [seconds] | exit [devices]\n");
    return 2;
}
