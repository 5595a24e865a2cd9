/*
 * Runs a small crashing program as a child process and checks what its crash handler leaves
 * behind: the exit code, the dump's text and its access mode. A separate process is needed because
 * the handler ends the one that crashed. Each test gets its own temporary folder and hands the
 * child a program path in it, and the dump appears at that path with ".dmp" added. RunChild waits
 * for the child to end, so the dump may be read once it returns.
 */
#include "app/config/CrashDumpHandler.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

class CrashDumpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters inside this string, so it must be writable and becomes
        // the folder path only after the call succeeds.
        std::string pattern = (fs::temp_directory_path() / "tw-crash-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        program_ = (dir_ / "prog").string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs the child with the sanitizers' own fatal-signal handling and leak check off,
    // so that what answers the crash is the handler under test. Returns the exit code,
    // or -1 when the child did not exit by itself.
    static int RunChild(const std::string& mode, const std::string& program)
    {
        std::vector<std::string> env = {
            "ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0:"
            "detect_leaks=0:detect_stack_use_after_return=0",
            "UBSAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0",
        };
        // The child sees just these two variables and not the parent's environment. The pointers
        // refer into env, which must stay unchanged until the spawn.
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string child = CRASH_DUMP_CHILD;
        std::vector<char*> argv = {child.data(), const_cast<char*>(mode.c_str()), const_cast<char*>(program.c_str()),
                                   nullptr};
        pid_t pid;
        // A child that could not be started gives -2, apart from the -1 of one ended by a signal.
        if (posix_spawn(&pid, child.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0)
            return -2;
        int status = 0;
        waitpid(pid, &status, 0);
        // If the signal's default action ended the child, this is -1, so expecting 1 also proves
        // that the handler ended the process itself.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string Dump() const
    {
        std::ifstream in(program_ + ".dmp", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    mode_t DumpMode() const
    {
        struct stat st {};
        // A missing dump gives mode 0, so comparing with 0600 also checks that the file exists.
        if (stat((program_ + ".dmp").c_str(), &st) != 0)
            return 0;
        return st.st_mode & 07777;
    }

    fs::path dir_;
    std::string program_;
};

TEST_F(CrashDumpTest, EachKindOfCrashLeavesAPrivateDumpAndExitsWithOne)
{
    struct Case {
        const char* mode;
        const char* reason;
    } cases[] = {
        {"thread", "reason: signal 11 SIGSEGV"},
        {"abort", "reason: signal 6 SIGABRT"},
        {"exception", "reason: terminate St13runtime_error"},
        {"overflow", "reason: signal 11 SIGSEGV"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // Without this, the dump of the previous case could satisfy the checks of a child that
        // wrote none.
        fs::remove(program_ + ".dmp");
        EXPECT_EQ(RunChild(c.mode, program_), 1);
        EXPECT_EQ(DumpMode(), 0600u);
        std::string dump = Dump();
        EXPECT_EQ(dump.rfind("Tarnwick crash dump 1\n", 0), 0u);
        EXPECT_NE(dump.find(c.reason), std::string::npos);
        EXPECT_NE(dump.find("\nbacktrace:\n"), std::string::npos);
        EXPECT_NE(dump.find("\nmaps:\n"), std::string::npos);
        EXPECT_NE(dump.find("\nstack 0x"), std::string::npos);
        // The closing line must be the very last text, which shows that the writer got through all
        // its sections. The size is tested first because compare throws when its start lies beyond
        // the end.
        EXPECT_EQ(dump.size() >= 4 && dump.compare(dump.size() - 4, 4, "end\n") == 0, true);
    }
}

TEST_F(CrashDumpTest, AFaultRegistersAndTheWholeStackTopAreInTheDump)
{
    ASSERT_EQ(RunChild("thread", program_), 1);
    std::string dump = Dump();
    EXPECT_NE(dump.find("\nrip 0x"), std::string::npos);
    EXPECT_NE(dump.find("\nrsp 0x"), std::string::npos);
    // The thread's stack is far larger than 16 KiB, so four whole pages' worth is there.
    size_t bytes = 0;
    // The searched text is 9 characters long, so at + 9 is the first digit of the address. The
    // size follows the next space, and stoul stops at the first character that is not a digit.
    for (size_t at = dump.find("\nstack 0x"); at != std::string::npos; at = dump.find("\nstack 0x", at + 1)) {
        size_t space = dump.find(' ', at + 9);
        bytes += std::stoul(dump.substr(space + 1));
    }
    EXPECT_EQ(bytes, 16u * 1024);
}

TEST_F(CrashDumpTest, AnOlderReadableDumpIsReplacedAndMadePrivate)
{
    {
        std::ofstream old(program_ + ".dmp");
        // Longer than the x run searched for below, so old content left in the file would be
        // found.
        old << std::string(100000, 'x');
    }
    ASSERT_EQ(chmod((program_ + ".dmp").c_str(), 0644), 0);
    EXPECT_EQ(RunChild("abort", program_), 1);
    EXPECT_EQ(DumpMode(), 0600u);
    EXPECT_EQ(Dump().find("xxxxxxxxxx"), std::string::npos);
    EXPECT_EQ(Dump().rfind("Tarnwick crash dump 1\n", 0), 0u);
}

TEST_F(CrashDumpTest, AFaultInsideTheWriterEndsWithTwentyThree)
{
    EXPECT_EQ(RunChild("writer", program_), 23);
    // An exact match: the probe faults after the first line is written, and the second fault must
    // not start another dump.
    EXPECT_EQ(Dump(), "Tarnwick crash dump 1\n"); // as far as it got
}

TEST_F(CrashDumpTest, APathWithoutRoomForTheWholeSuffixWritesNothing)
{
    // Build a real folder chain so that "<program>.dm" would still fit a path and could be
    // created, but "<program>.dmp" does not.
    fs::path folder = dir_;
    while (folder.string().size() < PATH_MAX - 250) {
        folder /= std::string(200, 'd');
        ASSERT_TRUE(fs::create_directory(folder));
    }
    std::string program = (folder / "p").string();
    // With a PATH_MAX of 4096 the program path becomes 4092 characters. Adding ".dm" and the
    // terminating null makes exactly 4096, while ".dmp" makes 4097. An empty folder afterwards
    // shows that no file with a shortened suffix was created.
    program += std::string(PATH_MAX - 4 - program.size(), 'p'); // + ".dmp" needs PATH_MAX + 1
    ASSERT_LE(fs::path(program).filename().string().size(), 255u);
    EXPECT_EQ(RunChild("abort", program), 1);
    EXPECT_TRUE(fs::is_empty(folder));
}

} // namespace
