#include "app/CTarnwickApp.h"
#include "app/config/CrashDumpHandler.h"
#include "app/console/ConsoleTexts.h"
#include "app/console/DisplayCheck.h"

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
    QApplication application(argc, argv);
    CTarnwickApp app;
    return app.Run();
}
