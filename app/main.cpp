#include "app/CTarnwickApp.h"
#include "app/config/CrashDumpHandler.h"
#include "app/console/ConsoleTexts.h"
#include "app/console/DisplayCheck.h"
#include "provider/DeviceFunctions.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    // First of all, so that a fault anywhere later leaves a dump.
    InstallCrashDumpHandler();
    if (!HasDisplay()) {
        std::fprintf(stderr, "%s\n", kTextNoDisplay);
        return 1;
    }
    // The network SDK, once for the process, before any window; its result is not needed.
    DEVICE_IniNetSDK();
    QApplication application(argc, argv);
    CTarnwickApp app;
    return app.Run();
}
