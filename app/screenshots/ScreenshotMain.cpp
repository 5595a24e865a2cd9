// Grabs every page and dialog of the console to PNG files in the given folder, on the
// offscreen platform, with made-up contents. Fails when no font can show Chinese text:
// the pictures would show boxes.
#include "app/CAboutDlg.h"
#include "app/CDialogRunner.h"
#include "app/CTarnwickDlg.h"
#include "app/manager/INotifier.h"

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QLabel>
#include <QVBoxLayout>

#include <cstdio>
#include <cstdlib>

namespace {

class SilentNotifier : public INotifier {
public:
    void ShowMessage(const std::u16string&) override {}
};

bool Save(QWidget& widget, const QString& folder, const char* name)
{
    widget.show();
    QApplication::processEvents();
    const QString path = folder + QStringLiteral("/") + QString::fromLatin1(name) + QStringLiteral(".png");
    if (!widget.grab().save(path)) {
        std::fprintf(stderr, "screenshots: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: tw_screenshots <folder>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    if (QFontDatabase::families(QFontDatabase::SimplifiedChinese).isEmpty()) {
        std::fprintf(stderr, "screenshots: no font for Chinese text (install fonts-wqy-microhei)\n");
        return 1;
    }

    SilentNotifier notifier;
    CDialogRunner dialogs;
    bool ok = true;
    {
        CTarnwickDlg window(notifier, dialogs);
        auto placeholder = [](const char* text) {
            auto* page = new QWidget;
            auto* layout = new QVBoxLayout(page);
            layout->addWidget(new QLabel(QString::fromUtf8(text)));
            return page;
        };
        window.SetPages(placeholder("devices"), placeholder("sources"), placeholder("alarms"));
        ok &= Save(window, folder, "main-window");
    }
    {
        CAboutDlg about;
        ok &= Save(about, folder, "about");
    }
    return ok ? 0 : 1;
}
