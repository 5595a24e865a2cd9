// The program as the operator and the system start and end it.
#include "DeviceTestSupport.h"
#include "MediaTestFrames.h"
#include "app/CDeviceListModel.h"
#include "app/CSimulatorListDlg.h"
#include "app/CTarnwickApp.h"
#include "app/CTarnwickDlg.h"
#include "app/config/CConfigStore.h"
#include "app/config/CPasswordProtector.h"
#include "app/config/ModuleDir.h"
#include "app/console/ConsoleSettings.h"
#include "app/console/Utf8Text.h"
#include "provider/DeviceFunctions.h"
#include "testkit/DeviceViewer.h"

#include <QApplication>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Runs a child process and collects its stderr through a pipe. The object owns the process and the
// read end of the pipe: the destructor kills a child that has not been reaped, so a test that
// leaves early leaves no process behind.
class Program {
public:
    explicit Program(std::vector<std::string> env, std::string program = TARNWICK_PROGRAM,
                     std::vector<std::string> arguments = {})
        : m_program(std::move(program)), m_arguments(std::move(arguments))
    {
        int fds[2];
        // On failure the pid and the descriptor both stay -1, and the destructor then has nothing
        // to end or close.
        if (::pipe(fds) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(fds[1], STDERR_FILENO);
            ::close(fds[0]);
            ::close(fds[1]);
            // The list given replaces the whole environment, so the child inherits no variable
            // that the test did not pass. Should execve fail, the child leaves with 127, which
            // Wait hands back as an exit code.
            std::vector<char*> envp;
            for (auto& e : env)
                envp.push_back(e.data());
            // execve finds the end of both arrays by a null pointer.
            envp.push_back(nullptr);
            std::vector<char*> argv = {m_program.data()};
            for (auto& a : m_arguments)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execve(m_program.c_str(), argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        // The parent's copy of the write end is closed just before this; while it stayed open, a
        // read would never meet the end of the stream after the child had gone.
        m_stderr = fds[0];
    }
    ~Program()
    {
        // Once reaped, the pid may belong to another process, so it must not be signalled again.
        if (m_pid > 0 && !m_reaped) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_stderr >= 0)
            ::close(m_stderr);
    }
    // Reads stderr until a line holds text; false after the time limit or at its end.
    bool WaitFor(const std::string& text, int seconds = 60)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        // The search covers all output since the start, so text that came in during an earlier
        // call is found without reading more.
        while (m_output.find(text) == std::string::npos) {
            // Each read gets what is left of one fixed deadline, so a child that keeps printing
            // other lines cannot stretch the limit.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !ReadSome(int(left.count())))
                return false;
        }
        return true;
    }
    // The exit code, or -signal, or -1000 after the time limit.
    int Wait(int seconds = 60)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        // Reading goes on while waiting: a child that filled the pipe would block in its write and
        // never exit.
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_reaped = true;
                // What the child wrote just before its end may still lie in the pipe. A limit of 0
                // takes what is there without waiting.
                while (ReadSome(0)) {
                }
                // For example, exit(1) gives 1 and death by SIGKILL gives -9, so the two kinds of
                // end cannot be confused.
                return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
            }
            // A closed stderr polls at once: the exit may still be some way off.
            if (!ReadSome(20) && m_closed)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1000;
    }
    void Signal(int number) { ::kill(m_pid, number); }
    const std::string& Output() const { return m_output; }

private:
    // Makes one poll and at most one read. False means nothing came in time or the stream ended;
    // m_closed tells the two apart for Wait.
    bool ReadSome(int ms)
    {
        pollfd p{m_stderr, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0)
            return false;
        char buffer[4096];
        const ssize_t n = ::read(m_stderr, buffer, sizeof buffer);
        if (n <= 0) {
            m_closed = true;
            return false;
        }
        // The length is passed because read puts no null at the end of the buffer.
        m_output.append(buffer, size_t(n));
        return true;
    }
    std::string m_program;
    std::vector<std::string> m_arguments;
    pid_t m_pid = -1;
    int m_stderr = -1;
    bool m_reaped = false;
    bool m_closed = false;
    std::string m_output;
};

// The display variables of the caller are left out, so a child has no display unless a test names
// a platform. Sanitizer options pass through when set, so that they govern the child too.
std::vector<std::string> BaseEnvironment()
{
    std::vector<std::string> env = {"HOME=" + std::string(getenv("HOME") ? getenv("HOME") : "/tmp"),
                                    "PATH=/usr/bin:/bin"};
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* v = getenv(keep))
            env.push_back(std::string(keep) + "=" + v);
    }
    return env;
}

}  // namespace

TEST(Program, WithoutADisplayItSaysSoAndExits1)
{
    // No QT_QPA_PLATFORM is added here, unlike in the tests that expect the window to come up.
    Program program(BaseEnvironment());
    EXPECT_EQ(program.Wait(), 1);
    EXPECT_NE(program.Output().find("no display"), std::string::npos) << program.Output();
}

TEST(Program, TermAndIntShutDownAndExit0)
{
    for (int number : {SIGTERM, SIGINT}) {
        auto env = BaseEnvironment();
        env.push_back("QT_QPA_PLATFORM=offscreen");
        Program program(env);
        // The signal must wait for this line: sent before the program handles it, SIGTERM would
        // end the process by default and Wait would give -15.
        ASSERT_TRUE(program.WaitFor("console up")) << program.Output();
        program.Signal(number);
        EXPECT_EQ(program.Wait(), 0) << strsignal(number) << "\n" << program.Output();
        EXPECT_NE(program.Output().find("shut down"), std::string::npos);
    }
}

namespace {

// A program file in a folder of its own with the shipped default Data/ beside it, made by
// the same tool as scripts/run.sh makes it (on other addresses when a test asks).
struct DefaultInstall {
    std::filesystem::path folder;
    explicit DefaultInstall(const std::filesystem::path& program = TARNWICK_PROGRAM, const std::string& addressAndPort = "")
    {
        // The name holds the pid, so test processes running side by side do not share a folder.
        // Two installs alive in one process would, so a test keeps one at a time.
        folder = std::filesystem::path(TARNWICK_PROGRAM).parent_path() / ("program-test-" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder / "Data");
        std::filesystem::copy_file(program, Program());
        const std::string qvav = (folder / "Data" / "sample.qvav").string();
        const std::string write = std::string(QVAV_WRITE_PROGRAM) + " --seconds 2 " + qvav + " > /dev/null";
        // The tool seals with the key the program will use: the same HOME.
        const std::string data = "HOME=" + folder.string() + " XDG_CONFIG_HOME=" + (folder / "config").string() + " " +
                                 DEFAULT_DATA_PROGRAM + " " + folder.string() + " " + qvav + " " + addressAndPort +
                                 " > /dev/null";
        // The second tool needs the recording that the first one writes, so it runs only after a
        // success. A failure is kept in ok, which the tests assert before they go on.
        ok = std::system(write.c_str()) == 0 && std::system(data.c_str()) == 0;
    }
    // A program started from this folder should be declared after the install, so that it is ended
    // before its files go.
    ~DefaultInstall() { std::filesystem::remove_all(folder); }
    std::filesystem::path Program() const { return folder / "Tarnwick"; }
    std::filesystem::path Config() const { return folder / "Data" / "Simulator.xml"; }
    // A missing file reads as an empty string, so a search in it fails without an exception.
    std::string ConfigText() const
    {
        std::ifstream in(Config());
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    std::vector<std::string> Environment() const
    {
        auto env = BaseEnvironment();
        env.push_back("QT_QPA_PLATFORM=offscreen");
        env.push_back("HOME=" + folder.string());
        // The constructor gave the tool this same folder; the key file lies below it, in
        // tarnwick/password.key.
        env.push_back("XDG_CONFIG_HOME=" + (folder / "config").string());
        return env;
    }
    bool ok = false;
};

}  // namespace

TEST(Program, ASignalSavesTheConfigurationOnTheWayOut)
{
    DefaultInstall install;
    ASSERT_TRUE(install.ok);
    ASSERT_TRUE(std::filesystem::exists(install.Config()));
    // The second round starts from the file that the first round saved, so that file must also be
    // loadable.
    for (int number : {SIGTERM, SIGINT}) {
        Program program(install.Environment(), install.Program().string());
        ASSERT_TRUE(program.WaitFor("console up")) << program.Output();
        // Removed while the program runs: if the file is there after the exit, it was written
        // after this point.
        std::filesystem::remove(install.Config());
        program.Signal(number);
        EXPECT_EQ(program.Wait(), 0) << program.Output();
        ASSERT_TRUE(std::filesystem::exists(install.Config())) << strsignal(number);  // the store's last save
        // This is the address of the last of the four default devices, so the saved file holds
        // real content.
        EXPECT_NE(install.ConfigText().find("127.0.1.4"), std::string::npos);
    }
}

namespace {

constexpr int kDefaultDevices = 4;
// Carries the signal number in decimal from the test to the copy of itself.
constexpr const char* kScenarioVariable = "TW_WINDOW_SCENARIO";

// Four addresses of this process's own, outside the range the device tests draw from.
std::string FirstTestAddress()
{
    const unsigned pid = unsigned(::getpid());
    return "127.201." + std::to_string(pid % 250 + 1) + "." + std::to_string((pid / 250) % 60 * 4 + 1);
}

std::string NthAddress(const std::string& first, int n)
{
    const size_t dot = first.rfind('.');
    return first.substr(0, dot + 1) + std::to_string(std::stoi(first.substr(dot + 1)) + n);
}

// A viewer of one channel (login, its sub-connection, real-time play) counts the whole
// recorded frames that arrive, up to `wanted`.
size_t WholeFramesFrom(const std::string& ip, int port, int channel, size_t wanted)
{
    DeviceViewer viewer;
    if (!viewer.Open(ip, port, channel))
        return 0;
    const std::vector<Frame> frames = ReadWholeFrames(viewer.sub, wanted);
    // One frame that is too short or lacks the mark makes the result 0, so the caller's comparison
    // of counts also checks the content.
    for (const Frame& f : frames) {
        if (f.size() < 24 || std::memcmp(f.data(), "QVAV", 4) != 0)
            return 0;
    }
    return frames.size();
}

QString StateOf(CDeviceListModel& model, int row)
{
    return model.data(model.index(row, CDeviceListModel::COLUMN_STATE), Qt::DisplayRole).toString();
}

// The operator ticks every row and presses the start button; a viewer streams from each
// device.
void StartAndStream(CTarnwickApp& app)
{
    auto* page = app.Window().findChild<CSimulatorListDlg*>();
    ASSERT_NE(page, nullptr);
    CDeviceListModel& model = page->Model();
    ASSERT_EQ(model.rowCount(), kDefaultDevices);
    QTableView* list = page->List();
    list->setFocus();
    for (int row = 0; row < kDefaultDevices; ++row) {
        // Space acts on the current row, so the row is chosen before the key is sent.
        list->setCurrentIndex(model.index(row, 0));
        QTest::keyClick(list, Qt::Key_Space);  // the row's check box
    }
    ASSERT_EQ(model.TickedIds().size(), size_t(kDefaultDevices));
    auto* start = page->findChild<QPushButton*>("startButton");
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->text(), QStringLiteral("启    动"));
    QTest::mouseClick(start, Qt::LeftButton);
    const auto allStarted = [&] {
        for (int row = 0; row < kDefaultDevices; ++row)
            if (StateOf(model, row) != QStringLiteral("已经启动"))
                return false;
        return true;
    };
    // Waits at least 30 seconds before giving up. qWait keeps handling events, which a plain sleep
    // would hold up together with the rows' state.
    for (int i = 0; i < 3000 && !allStarted(); ++i)
        QTest::qWait(10);
    ASSERT_TRUE(allStarted()) << StateOf(model, 0).toStdString();

    // One viewer per device, each on another channel (0 and 1 as recorded, 2 and 3
    // re-stamped), all at once.
    std::vector<size_t> frames(kDefaultDevices);
    // Each thread writes its own element of frames, whose size is fixed beforehand, so no lock is
    // needed. The results are read after the joins.
    std::vector<std::thread> viewers;
    for (int row = 0; row < kDefaultDevices; ++row) {
        const DeviceRow& device = model.Rows()[size_t(row)];
        // Address and port are copied here, on the UI thread, so the viewer threads never touch
        // the model.
        const std::string ip(device.address.begin(), device.address.end());
        viewers.emplace_back([&frames, row, ip, port = device.port] {
            // The row number doubles as the channel number, so four rows cover channels 0 to 3.
            frames[size_t(row)] = WholeFramesFrom(ip, port, row, 5);
        });
    }
    // The event loop stands still during these joins, so the devices have to stream without its
    // help.
    for (auto& viewer : viewers)
        viewer.join();
    for (int row = 0; row < kDefaultDevices; ++row)
        EXPECT_EQ(frames[size_t(row)], 5u) << "device " << row;
}

// Inside the copied program: start and stream, then `signalNumber` ends the program.
void RunWindowScenario(int signalNumber)
{
    DEVICE_IniNetSDK();
    // QApplication keeps a reference to argc and uses argv for as long as it lives, so both are
    // static.
    static int argc = 1;
    static char name[] = "Tarnwick";
    static char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    CTarnwickApp app;
    // The work is queued and starts once Run has entered the event loop, which the button press
    // and the waits rely on.
    QTimer::singleShot(0, [&] {
        // A failed ASSERT in there returns from that function alone, so the signal below is still
        // sent and the loop still ends.
        StartAndStream(app);
        std::filesystem::remove(GetModuleDir() / "Data" / "Simulator.xml");
        ::kill(::getpid(), signalNumber);  // ends the loop through the signal pipe
    });
    EXPECT_EQ(app.Run(), 0);
    EXPECT_TRUE(std::filesystem::exists(GetModuleDir() / "Data" / "Simulator.xml"));
}

}  // namespace

// The test copies this test program beside a default Data/ and runs it there: the copy
// is the program (its window, manager, sources and devices), driven from inside.
TEST(ProgramWindow, TickedRowsStartAndStreamAndASignalSavesOnTheWayOut)
{
    // With the variable set, this process is the copy and plays the scenario. Without this branch
    // the copy would start a copy of its own, and so on.
    if (const char* scenario = std::getenv(kScenarioVariable)) {
        RunWindowScenario(std::atoi(scenario));
        return;
    }
    const std::string first = FirstTestAddress();
    const int port = FreePort(first);
    ASSERT_NE(port, 0);
    // The link is resolved to the real path of the running test binary before it is copied.
    DefaultInstall install(std::filesystem::canonical("/proc/self/exe"), first + " " + std::to_string(port));
    ASSERT_TRUE(install.ok);
    for (int number : {SIGTERM, SIGINT}) {
        auto env = install.Environment();
        // The variable both selects the scenario and tells it which signal to send to itself; this
        // process sends none.
        env.push_back(std::string(kScenarioVariable) + "=" + std::to_string(number));
        Program program(env, install.Program().string(),
                        {"--gtest_filter=ProgramWindow.TickedRowsStartAndStreamAndASignalSavesOnTheWayOut"});
        EXPECT_EQ(program.Wait(180), 0) << strsignal(number) << "\n" << program.Output();
        EXPECT_NE(program.Output().find("shut down"), std::string::npos);
        ASSERT_TRUE(std::filesystem::exists(install.Config())) << strsignal(number);
        // The last device has the first address plus 3, so finding it shows that the set of
        // devices was saved on the chosen addresses.
        EXPECT_NE(install.ConfigText().find(NthAddress(first, kDefaultDevices - 1)), std::string::npos);
    }
}

namespace {

// A fontconfig setup that sees only the font folders given.
std::filesystem::path FontSetup(const std::filesystem::path& folder, const std::vector<std::string>& fontDirs)
{
    std::filesystem::create_directories(folder);
    std::ofstream conf(folder / "fonts.conf");
    conf << "<?xml version=\"1.0\"?>\n<fontconfig>\n";
    for (const auto& dir : fontDirs)
        conf << "  <dir>" << dir << "</dir>\n";
    // The font cache goes into the test's folder too, so a cache of the user's is neither read nor
    // changed. With no folder given, the setup lists no fonts at all.
    conf << "  <cachedir>" << (folder / "cache").string() << "</cachedir>\n</fontconfig>\n";
    return folder / "fonts.conf";
}

}  // namespace

TEST(Screenshots, EveryPageAndDialogWithAChineseFontAndNoneWithout)
{
    const std::vector<std::string> pictures = {
        "device-page",          "source-page",          "alarm-page",         "status-dialog",
        "config-dialog-create", "config-dialog-edit",   "source-editor-file", "source-editor-device",
        "add-file",             "add-device-source",    "about"};
    const struct {
        std::vector<std::string> fontDirs;
        int exitCode;
    } cases[] = {
        {{}, 1},
        {{"/usr/share/fonts/truetype/dejavu"}, 1},  // Latin glyphs only: Chinese texts would be boxes
        {{"/usr/share/fonts/truetype/dejavu", "/usr/share/fonts/truetype/wqy"}, 0},
    };
    const auto folder = std::filesystem::temp_directory_path() / ("tw-shots-test-" + std::to_string(::getpid()));
    for (const auto& c : cases) {
        // Pictures from an earlier case must not count for the next one.
        std::filesystem::remove_all(folder);
        auto env = BaseEnvironment();
        env.push_back("QT_QPA_PLATFORM=offscreen");
        env.push_back("FONTCONFIG_FILE=" + FontSetup(folder / "fonts", c.fontDirs).string());
        Program program(env, SCREENSHOTS_PROGRAM, {(folder / "out").string()});
        ASSERT_EQ(program.Wait(120), c.exitCode) << program.Output();
        for (const auto& name : pictures) {
            const auto png = folder / "out" / (name + ".png");
            // A missing picture counts as 0 bytes and so fails the comparison by name, where
            // asking for its size would throw. When the fonts fall short, no picture may be left
            // at all.
            if (c.exitCode == 0)
                EXPECT_GT(std::filesystem::exists(png) ? std::filesystem::file_size(png) : 0u, 1000u) << name;
            else
                EXPECT_FALSE(std::filesystem::exists(png)) << name;
        }
        if (c.exitCode != 0)
            EXPECT_NE(program.Output().find("no font for Chinese text"), std::string::npos) << program.Output();
    }
    std::filesystem::remove_all(folder);
}

TEST(DefaultData, FourOpenDevicesOnTheRecordingAndAnExistingConfigurationLeftAlone)
{
    DefaultInstall install;
    ASSERT_TRUE(install.ok);
    {
        // The store gets the key file that the tool made under its configuration folder. The block
        // closes the store before the tool runs again below.
        CConfigStore store(install.folder, nullptr, install.folder / "config" / "tarnwick" / "password.key");
        store.Load();
        std::map<int32_t, AVSourceInfo> sources;
        store.GetSourceInfoList(sources);
        ASSERT_EQ(sources.size(), 1u);
        const std::filesystem::path file = U16ToUtf8(sources.begin()->second.FilePath);
        EXPECT_TRUE(file.is_absolute());
        EXPECT_TRUE(std::filesystem::exists(file));
        std::map<int32_t, CSimulatorDeviceObj> devices;
        store.GetAllSimulators(devices);
        ASSERT_EQ(devices.size(), 4u);
        int n = 1;
        for (const auto& [id, device] : devices) {
            EXPECT_EQ(U16ToUtf8(device.DeviceIP), "127.0.1." + std::to_string(n++));
            EXPECT_EQ(device.DevicePort, 37777);
            EXPECT_TRUE(device.UserName.empty());  // open: every login is let in
            ASSERT_EQ(device.channels.size(), 4u);
            for (const auto& [channel, info] : device.channels) {
                EXPECT_EQ(info.avsourceID, sources.begin()->first);
                EXPECT_EQ(info.filter, channel >= 2 ? 1 : 0);  // half re-stamped to the current time
            }
        }
    }
    CPasswordProtector passwords(install.folder / "config" / "tarnwick" / "password.key", nullptr);
    EXPECT_EQ(ReadDefaultCredential(install.folder / "Data", passwords), u"vezod");

    // A second run, with any arguments, never replaces what is there.
    const std::string before = install.ConfigText();
    const struct {
        std::string arguments;
        int exitCode;
    } cases[] = {{"", 1}, {" 127.0.2.1 40000", 1}, {" 127.0.2.253 40000", 2}, {" 127.0.2.1 70000", 2}, {" nonsense 1", 2}};
    for (const auto& c : cases) {
        const std::string command = std::string(DEFAULT_DATA_PROGRAM) + " " + install.folder.string() + " " +
                                    (install.folder / "Data" / "sample.qvav").string() + c.arguments + " 2> /dev/null";
        const int status = std::system(command.c_str());
        // system returns a wait status, not the exit code. A tool ended by a signal gives -1 here,
        // which matches no case.
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, c.exitCode) << c.arguments;
        EXPECT_EQ(install.ConfigText(), before) << c.arguments;
    }
}
