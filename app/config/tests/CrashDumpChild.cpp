// Crashes in the way its first argument names, with the dump handler installed for the
// program path given as its second argument. Run by CrashDumpHandlerTest.
#include "app/config/CrashDumpHandler.h"
#include "tools/OSTools.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <sys/mman.h>

namespace {

volatile char* g_noAccess = nullptr;
volatile int g_never = -1;

void Fault() { g_noAccess[0] = 1; }

uint32_t FaultingThread(void*)
{
    Fault();
    return 0;
}

int Recurse(int depth)
{
    if (depth == g_never)
        return 0;
    volatile char frame[1024];
    frame[0] = char(depth);
    return Recurse(depth + 1) + frame[0];
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    // A page that faults on every access without being a null pointer, which UBSan
    // would report before the hardware does.
    g_noAccess = static_cast<char*>(mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    InstallCrashDumpHandler(argv[2]);
    const char* mode = argv[1];
    if (!strcmp(mode, "thread")) {
        COSThread thread;
        OSThreadCreate(&thread, 0, FaultingThread, nullptr, 0, nullptr);
        OSHandleWait(&thread, 10000);
    } else if (!strcmp(mode, "abort")) {
        abort();
    } else if (!strcmp(mode, "exception")) {
        throw std::runtime_error("escaped");
    } else if (!strcmp(mode, "overflow")) {
        return Recurse(0);
    } else if (!strcmp(mode, "writer")) {
        SetCrashDumpWriterProbe(Fault);
        Fault();
    }
    return 3;
}
