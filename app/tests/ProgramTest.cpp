// The program as the operator and the system start and end it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <chrono>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

class Program {
public:
    explicit Program(std::vector<std::string> env, std::string program = TARNWICK_PROGRAM) : m_program(std::move(program))
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(fds[1], STDERR_FILENO);
            ::close(fds[0]);
            ::close(fds[1]);
            std::vector<char*> envp;
            for (auto& e : env)
                envp.push_back(e.data());
            envp.push_back(nullptr);
            char* argv[] = {m_program.data(), nullptr};
            ::execve(m_program.c_str(), argv, envp.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        m_stderr = fds[0];
    }
    ~Program()
    {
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
        while (m_output.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !ReadSome(int(left.count())))
                return false;
        }
        return true;
    }
    // The exit code, or -signal, or -1000 after the time limit.
    int Wait(int seconds = 60)
    {
        for (int i = 0; i < seconds * 50; ++i) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_reaped = true;
                while (ReadSome(0)) {
                }
                return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
            }
            ReadSome(20);
        }
        return -1000;
    }
    void Signal(int number) { ::kill(m_pid, number); }
    const std::string& Output() const { return m_output; }

private:
    bool ReadSome(int ms)
    {
        pollfd p{m_stderr, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0)
            return false;
        char buffer[4096];
        const ssize_t n = ::read(m_stderr, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        m_output.append(buffer, size_t(n));
        return true;
    }
    std::string m_program;
    pid_t m_pid = -1;
    int m_stderr = -1;
    bool m_reaped = false;
    std::string m_output;
};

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
        ASSERT_TRUE(program.WaitFor("console up")) << program.Output();
        program.Signal(number);
        EXPECT_EQ(program.Wait(), 0) << strsignal(number) << "\n" << program.Output();
        EXPECT_NE(program.Output().find("shut down"), std::string::npos);
    }
}

namespace {

// The program file in a folder of its own with the shipped default Data/ beside it.
struct DefaultInstall {
    std::filesystem::path folder;
    DefaultInstall()
    {
        folder = std::filesystem::path(TARNWICK_PROGRAM).parent_path() / ("program-test-" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder / "Data");
        std::filesystem::copy_file(TARNWICK_PROGRAM, folder / "Tarnwick");
        const std::string qvav = (folder / "Data" / "sample.qvav").string();
        const std::string write = std::string(QVAV_WRITE_PROGRAM) + " --seconds 2 " + qvav + " > /dev/null";
        const std::string data = std::string(DEFAULT_DATA_PROGRAM) + " " + folder.string() + " " + qvav + " > /dev/null";
        ok = std::system(write.c_str()) == 0 && std::system(data.c_str()) == 0;
    }
    ~DefaultInstall() { std::filesystem::remove_all(folder); }
    std::filesystem::path Config() const { return folder / "Data" / "Simulator.xml"; }
    bool ok = false;
};

}  // namespace

TEST(Program, ASignalSavesTheConfigurationOnTheWayOut)
{
    DefaultInstall install;
    ASSERT_TRUE(install.ok);
    ASSERT_TRUE(std::filesystem::exists(install.Config()));
    for (int number : {SIGTERM, SIGINT}) {
        auto env = BaseEnvironment();
        env.push_back("QT_QPA_PLATFORM=offscreen");
        env.push_back("HOME=" + install.folder.string());
        env.push_back("XDG_CONFIG_HOME=" + (install.folder / "config").string());
        Program program(env, (install.folder / "Tarnwick").string());
        ASSERT_TRUE(program.WaitFor("console up")) << program.Output();
        std::filesystem::remove(install.Config());
        program.Signal(number);
        EXPECT_EQ(program.Wait(), 0) << program.Output();
        ASSERT_TRUE(std::filesystem::exists(install.Config())) << strsignal(number);  // the store's last save
        std::ifstream in(install.Config());
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find("127.0.1.4"), std::string::npos);
    }
}
