/*
 * Writes a report with registers, backtrace, memory map and raw stack bytes when the program dies
 * from a fatal signal or an unhandled C++ exception, then ends the process. The install fixes the
 * file path in advance, then hooks the signals and the terminate handler; both lead into one
 * filter that lets a single entry write. The report goes through a small buffered writer, which
 * must be flushed before anything else writes to the same descriptor. Sections follow in order, so
 * a fault part way leaves those already flushed. State is kept in globals, since a signal handler
 * cannot be passed data of the program's own.
 */
#include "app/config/CrashDumpHandler.h"

#include "tools/OSTools.h"

#include <atomic>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <cxxabi.h>
#include <exception>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

// Everything below the install runs inside a signal handler: only async-signal-safe calls
// (open, write, lseek, ftruncate, fchmod, read, close, _exit), no allocation, no stdio.
// backtrace() is safe once libgcc is loaded, which the install's warm-up call does.

namespace {

constexpr int kFirstExitCode = 1;
constexpr int kReentryExitCode = 23;
constexpr size_t kStackBytes = 16 * 1024;
constexpr size_t kPageBytes = 4096;
constexpr int kMaxFrames = 64;
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

char g_dumpPath[PATH_MAX]; // empty: no dump
std::atomic<int> g_entryCount{0};
int g_dumpFd = -1; // valid from CreateDumpFile until a finished dump closes it
void (*g_probe)() = nullptr;

// Formats into a small buffer and writes it out; no allocation, no locale.
class DumpWriter {
public:
    explicit DumpWriter(int fd) : fd_(fd) {}
    ~DumpWriter() { Flush(); }

    DumpWriter& Text(const char* text)
    {
        while (*text)
            Put(*text++);
        return *this;
    }
    DumpWriter& Hex(uint64_t value)
    {
        char digits[19] = "0x";
        for (int i = 0; i < 16; ++i)
            digits[2 + i] = "0123456789abcdef"[(value >> (60 - 4 * i)) & 0xF];
        digits[18] = 0;
        return Text(digits);
    }
    DumpWriter& Dec(int64_t value)
    {
        char digits[21];
        int n = 0;
        // Negating in unsigned arithmetic also handles the lowest int64_t, whose magnitude has no
        // signed form; the do loop lets zero print one digit.
        uint64_t v = value < 0 ? uint64_t(0) - uint64_t(value) : uint64_t(value);
        do {
            digits[n++] = char('0' + v % 10);
            v /= 10;
        } while (v);
        if (value < 0)
            Put('-');
        while (n)
            Put(digits[--n]);
        return *this;
    }
    void Flush()
    {
        // write may take only part of the buffer, so the loop goes on from there. On an error the
        // rest is dropped, so that Put has room again and the dump moves on.
        size_t done = 0;
        while (done < used_) {
            ssize_t n = write(fd_, buffer_ + done, used_ - done);
            if (n <= 0)
                break;
            done += size_t(n);
        }
        used_ = 0;
    }

private:
    void Put(char c)
    {
        if (used_ == sizeof buffer_)
            Flush();
        buffer_[used_++] = c;
    }

    int fd_;
    char buffer_[512];
    size_t used_ = 0;
};

const char* SignalName(int signal)
{
    switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "?";
    }
}

void WriteRegisters(DumpWriter& out, const void* context)
{
    out.Text("registers:\n");
    if (!context)
        return;
#if defined(__x86_64__)
    static const struct {
        int index;
        const char* name;
    } kRegisters[] = {
        {REG_RIP, "rip"}, {REG_RSP, "rsp"}, {REG_RBP, "rbp"}, {REG_RAX, "rax"}, {REG_RBX, "rbx"},
        {REG_RCX, "rcx"}, {REG_RDX, "rdx"}, {REG_RSI, "rsi"}, {REG_RDI, "rdi"}, {REG_R8, "r8"},
        {REG_R9, "r9"},   {REG_R10, "r10"}, {REG_R11, "r11"}, {REG_R12, "r12"}, {REG_R13, "r13"},
        {REG_R14, "r14"}, {REG_R15, "r15"}, {REG_EFL, "eflags"}, {REG_ERR, "err"}, {REG_TRAPNO, "trapno"},
    };
    const auto& gregs = static_cast<const ucontext_t*>(context)->uc_mcontext.gregs;
    for (const auto& r : kRegisters)
        out.Text(r.name).Text(" ").Hex(uint64_t(gregs[r.index])).Text("\n");
#endif
}

// Prefers the stack pointer saved at the fault: the handler may be running on the alternate stack,
// where a local's address would point away from the faulting code. On the terminate path there is
// no context, and the current stack is the one wanted.
uintptr_t StackPointer(const void* context)
{
#if defined(__x86_64__)
    if (context)
        return uintptr_t(static_cast<const ucontext_t*>(context)->uc_mcontext.gregs[REG_RSP]);
#endif
    volatile char here = 0;
    return uintptr_t(&here);
}

void WriteMaps(DumpWriter& out, int fd)
{
    out.Text("maps:\n").Flush();
    int maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps < 0)
        return;
    char buffer[4096];
    ssize_t n;
    while ((n = read(maps, buffer, sizeof buffer)) > 0) {
        if (write(fd, buffer, size_t(n)) != n)
            break;
    }
    close(maps);
}

// The raw system call: a memory checker's write() wrapper would inspect the stack's
// poisoned bytes itself instead of letting the kernel copy them.
ssize_t WriteRaw(int fd, uintptr_t at, size_t length)
{
    return ssize_t(syscall(SYS_write, fd, reinterpret_cast<const void*>(at), length));
}

// Up to 16 KiB upwards from the stack pointer, one block per page. write() reports an
// unmapped page as EFAULT instead of faulting, and such a block is taken back.
void WriteStack(DumpWriter& out, int fd, uintptr_t sp)
{
    uintptr_t at = sp;
    uintptr_t end = sp + kStackBytes;
    while (at < end) {
        // Blocks end at page boundaries so that an unmapped page costs only its own block. From
        // 0x7ffe1f00 the lengths are 0x100, three times 0x1000 and 0xf00, 16 KiB in all.
        uintptr_t pageEnd = (at / kPageBytes + 1) * kPageBytes;
        size_t length = size_t((pageEnd < end ? pageEnd : end) - at);
        off_t headerAt = lseek(fd, 0, SEEK_CUR);
        out.Text("stack ").Hex(at).Text(" ").Dec(int64_t(length)).Text("\n").Flush();
        if (WriteRaw(fd, at, length) != ssize_t(length) && headerAt >= 0) {
            // Both calls are needed: ftruncate does not move the offset, and writing on from the
            // old one would leave a gap of zeros.
            lseek(fd, headerAt, SEEK_SET);
            if (ftruncate(fd, headerAt) != 0)
                break;
        } else {
            out.Text("\n");
        }
        at += length;
    }
}

void CreateDumpFile()
{
    if (g_dumpFd >= 0 || !g_dumpPath[0])
        return;
    // The stack and the registers can hold passwords. O_TRUNC keeps an older file's mode.
    int fd = open(g_dumpPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    if (fchmod(fd, 0600) != 0) {
        close(fd);
        return;
    }
    g_dumpFd = fd;
}

void WriteMiniDump(int signal, const siginfo_t* info, const void* context, const char* exceptionType)
{
    CreateDumpFile();
    if (g_dumpFd < 0)
        return;
    int fd = g_dumpFd;
    {
        DumpWriter out(fd);
        out.Text("Tarnwick crash dump 1\n").Flush();
        if (g_probe)
            g_probe();
        if (signal) {
            out.Text("reason: signal ").Dec(signal).Text(" ").Text(SignalName(signal));
            out.Text(" code ").Dec(info ? info->si_code : 0).Text("\n");
            out.Text("address: ").Hex(info ? uint64_t(uintptr_t(info->si_addr)) : 0).Text("\n");
        } else {
            out.Text("reason: terminate");
            if (exceptionType)
                out.Text(" ").Text(exceptionType);
            out.Text("\n");
        }
        out.Text("pid: ").Dec(getpid()).Text("\n");
        out.Text("tid: ").Dec(long(syscall(SYS_gettid))).Text("\n");
        WriteRegisters(out, context);
        out.Text("backtrace:\n").Flush();
        void* frames[kMaxFrames];
        int count = backtrace(frames, kMaxFrames);
        backtrace_symbols_fd(frames, count, fd);
        WriteMaps(out, fd);
        WriteStack(out, fd, StackPointer(context));
        out.Text("end\n");
    }
    // The block above has ended, so the writer's destructor has flushed; closing earlier would
    // lose the last lines.
    close(fd);
    g_dumpFd = -1;
}

[[noreturn]] void TopLevelExceptionFilter(int signal, siginfo_t* info, void* context, const char* exceptionType)
{
    // fetch_add returns the old count: the first entry sees 0 and writes the dump; a later one,
    // from a fault inside the dump or from another thread, sees 1 or more and exits with 23.
    if (g_entryCount.fetch_add(1) >= 1)
        _exit(kReentryExitCode);
    WriteMiniDump(signal, info, context, exceptionType);
    _exit(kFirstExitCode);
}

void OnFatalSignal(int signal, siginfo_t* info, void* context)
{
    TopLevelExceptionFilter(signal, info, context, nullptr);
}

[[noreturn]] void OnTerminate()
{
    // Stays null when terminate was called with no exception in flight. The name is the mangled
    // one, such as St13runtime_error, because demangling would allocate.
    const char* type = nullptr;
    if (std::type_info* t = abi::__cxa_current_exception_type())
        type = t->name();
    TopLevelExceptionFilter(0, nullptr, nullptr, type);
}

} // namespace

void InstallCrashDumpHandler(const char* programPath)
{
    char program[PATH_MAX] = {};
    size_t length = 0;
    if (programPath) {
        length = strnlen(programPath, sizeof program);
        if (length < sizeof program)
            memcpy(program, programPath, length);
        else
            length = 0;
    } else {
        // readlink neither terminates the result nor reports truncation, so a completely filled
        // buffer is taken as cut and gives no path.
        ssize_t n = readlink("/proc/self/exe", program, sizeof program);
        length = n > 0 && size_t(n) < sizeof program ? size_t(n) : 0;
    }
    static constexpr char kSuffix[] = ".dmp";
    // Only the whole name: a cut one would be a file the program does not own.
    g_dumpPath[0] = 0;
    if (length > 0 && length + sizeof kSuffix <= sizeof g_dumpPath) {
        memcpy(g_dumpPath, program, length);
        memcpy(g_dumpPath + length, kSuffix, sizeof kSuffix);
    }

    void* warmUp[2];
    backtrace(warmUp, 2);
    OSInstallAltSignalStack();

    struct sigaction action {};
    action.sa_sigaction = OnFatalSignal;
    // SA_ONSTACK lets the handler run after a stack overflow where the thread has an alternate
    // stack. Without SA_NODEFER a second fault of the same kind would find its signal blocked, and
    // the kernel would kill the process before it could exit with the re-entry code.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER; // a fault inside re-enters
    sigemptyset(&action.sa_mask);
    for (int signal : kFatalSignals)
        sigaction(signal, &action, nullptr);
    // Runs before the default handler would abort, so the dump can name the exception type instead
    // of just SIGABRT.
    std::set_terminate(OnTerminate);
}

const char* CrashDumpPath() { return g_dumpPath; }

void SetCrashDumpWriterProbe(void (*probe)()) { g_probe = probe; }
