#include "app/config/CrashDumpHandler.h"
#include "tools/DebugOutput.h"

int main()
{
    // First of all, so that a fault anywhere later leaves a dump.
    InstallCrashDumpHandler();
    // The operator console is not built yet; the program only says so.
    DebugOutput("Tarnwick: the operator console is not part of this build yet");
    return 0;
}
