// Grabs every page and dialog of the console to PNG files in the given folder, on the
// offscreen platform, with made-up contents in a temporary store. Fails when no font can
// show Chinese text: the pictures would show boxes.
#include "app/CAboutDlg.h"
#include "app/CAddAVFile.h"
#include "app/CAddDvrChannels.h"
#include "app/CAVSourceDlg.h"
#include "app/CAlarmList.h"
#include "app/CConfigSimulatorDlg.h"
#include "app/CDeviceListModel.h"
#include "app/CDialogRunner.h"
#include "app/CFileChooser.h"
#include "app/CSimulatorListDlg.h"
#include "app/CSimulatorStatusDlg.h"
#include "app/CSourceEditorDlg.h"
#include "app/CTarnwickDlg.h"
#include "app/CTextRowsModel.h"
#include "app/config/CConfigStore.h"
#include "app/console/tests/CFakeSimulatorControl.h"
#include "app/console/tests/CScriptedChannelSdk.h"
#include "app/manager/INotifier.h"

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTableView>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace {

// Discards each message, so nothing the pages report interrupts an unattended run.
class SilentNotifier : public INotifier {
public:
    void ShowMessage(const std::u16string&) override {}
};

// Shows the widget, grabs it to <folder>/<name>.png and hides it again. The path goes to stdout on
// success; a failed write is reported on stderr and returns false, which the caller collects.
bool Save(QWidget& widget, const QString& folder, const char* name)
{
    widget.show();
    // Runs the events still queued after show(), so the picture is taken of a widget that has
    // handled them.
    QApplication::processEvents();
    const QString path = folder + QStringLiteral("/") + QString::fromLatin1(name) + QStringLiteral(".png");
    if (!widget.grab().save(path)) {
        std::fprintf(stderr, "screenshots: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    widget.hide();
    return true;
}

// The order of the adds matters, because ids count up from 0 and other code names them as plain
// numbers. The two files become sources 0 and 1 and the two device channels 2 and 3, which is why
// main opens the file editor on 0 and the device editor on 2.
void FillStore(CConfigStore& store)
{
    const int file = store.AddFileSource(u"sample", u"/opt/tarnwick/Data/sample.qvav", false);
    store.AddFileSource(u"lobby", u"/srv/video/lobby.qvav", true);
    for (int c = 0; c < 2; ++c) {
        AVSourceInfo dvr;
        dvr.type = 1;
        dvr.Name = u"127.0.9.1_" + std::u16string(1, char16_t(u'0' + c));
        dvr.DeviceIP = u"127.0.9.1";
        dvr.DevicePort = 37777;
        dvr.ChannelID = c;
        dvr.UserName = u"vezod";
        dvr.Password = u"vezod";
        store.AddDeviceSource(dvr);
    }
    // Names start at 1 but ids at 0: "Simulator 1" is id 0 and "Simulator 6" is id 5. The ids used
    // in main and in the alarms below follow the second count.
    for (int n = 1; n <= 6; ++n) {
        CSimulatorDeviceObj d;
        d.Name = u"Simulator " + std::u16string(1, char16_t(u'0' + n));
        d.DeviceIP = u"127.0.1." + std::u16string(1, char16_t(u'0' + n));
        d.DevicePort = 37777;
        d.RestartIntervalMin = 1;
        d.RestartIntervalMax = 30;
        // Channels 0 to 2 refer to the sample file and channel 3 to source 2, the first device
        // source. The third field is 0 for channels 0 and 1, and 1 for channels 2 and 3.
        for (int c = 0; c < 4; ++c)
            d.channels[c] = ChannelInfo{c, c == 3 ? 2 : file, c >= 2 ? 1 : 0, u"通道" + std::u16string(1, char16_t(u'0' + c))};
        store.AddSimulator(d);
    }
    for (const AutoAlarmEntry& alarm : {AutoAlarmEntry{0, 1, 10, 0, 2}, AutoAlarmEntry{0, 1, 30, 0, 3},
                                        AutoAlarmEntry{2, 0, 5, 0, 1}, AutoAlarmEntry{4, 3, 60, 0, 14}})
        store.SetAlarm(alarm, true);
}

}  // namespace

// Exits with 2 when no folder is given, with 1 when no Chinese font is found or a picture could
// not be written, and with 0 otherwise.
int main(int argc, char** argv)
{
    // Must precede QApplication, which picks its platform while it is constructed. The last
    // argument, 0, keeps a value already set in the environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    // Tested after QApplication is built, because Qt removes its own options from argc and argv;
    // what is left at argv[1] is the folder.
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
    // A writable array, since mkdtemp replaces the X characters in place with the name it chose.
    char pattern[] = "/tmp/tw-shots-XXXXXX";
    const std::filesystem::path dir = ::mkdtemp(pattern);
    // Gathered with &=, which still calls Save after an earlier failure, so one bad picture does
    // not cost the rest.
    bool ok = true;
    {
        // The inner block ends the life of the store and the dialogs before remove_all deletes the
        // folder they work on.
        CConfigStore store(dir, nullptr, dir / "key");
        FillStore(store);
        SilentNotifier notifier;
        CDialogRunner dialogs;
        CFileChooser files;
        CFakeSimulatorControl manager;
        manager.running = {1, 2, 3};
        manager.failedChannels = {3};
        // Results for the four channels of simulator 1, handed to the status dialog further down:
        // three successes and one source that was not found.
        manager.statuses[1] = {{0, u"启动成功"}, {1, u"启动成功"}, {2, u"启动成功"}, {3, u"没有找到视频源，可能视频源已经被删除"}};
        CScriptedChannelSdk sdk;

        CTarnwickDlg window(notifier, dialogs);
        auto* devices = new CSimulatorListDlg(manager, store, notifier, dialogs);
        // Refresh comes before the reports because the list model ignores a state for an id that
        // has no row. Of the states sent next, 3 is shown as started and 4 as failed.
        devices->Logic().Refresh();
        devices->Logic().OnStates({{2, 3}, {3, 3}, {4, 1}, {5, 4}});
        devices->Model().SetTicked(0, true);
        devices->Model().SetTicked(3, true);
        auto* sources = new CAVSourceDlg(CAVSourceDlg::Services{store, notifier, dialogs, files, sdk, {}, u"vezod"});
        CSimulatorManager* noManager = nullptr;
        auto* alarms = new CAlarmList(store, notifier, noManager);
        window.SetPages(devices, sources, alarms);
        window.SetAlarmPageReload([alarms] { alarms->StartLoadIfIdle(); });
        ok &= Save(window, folder, "device-page");
        window.ShowSourcePage();
        ok &= Save(window, folder, "source-page");
        window.ShowAlarmPage();
        // Waits at most 500 times 10 ms, about five seconds, and stops as soon as loading ends.
        // qWait keeps the event loop running meanwhile, which a plain sleep would not.
        for (int i = 0; i < 500 && alarms->Loading(); ++i)
            QTest::qWait(10);
        auto* tree = alarms->findChild<QTreeWidget*>("alarmTree");
        tree->expandItem(tree->topLevelItem(0));
        // Ticking the device also ticks the children below it, so the expanded branch shows the
        // cascade.
        tree->topLevelItem(0)->setCheckState(0, Qt::Checked);
        ok &= Save(window, folder, "alarm-page");
        window.ShowDevicePage();

        std::map<int32_t, CSimulatorDeviceObj> all;
        store.GetAllSimulators(all);
        CSimulatorStatusDlg status(all.at(1), manager.statuses[1], notifier);
        ok &= Save(status, folder, "status-dialog");

        CConfigSimulatorDlg create(store, notifier, {}, nullptr, u"192.0.2.10");
        // Fills the channel list of the new simulator, which would otherwise have no rows to show.
        create.findChild<QPushButton*>("addChannels")->click();
        ok &= Save(create, folder, "config-dialog-create");
        CConfigSimulatorDlg edit(store, notifier, {}, &all.at(0), u"");
        // The operator's click on channel 3's row fills the editor beside the list.
        auto* channels = edit.findChild<QTableWidget*>();
        // The dialog has to be shown and laid out before the click, as visualItemRect supplies the
        // viewport position the click is sent to.
        edit.show();
        QApplication::processEvents();
        QTest::mouseClick(channels->viewport(), Qt::LeftButton, {}, channels->visualItemRect(channels->item(3, 1)).center());
        ok &= Save(edit, folder, "config-dialog-edit");

        CSourceEditorDlg fileEditor(store, notifier, files, 0);
        ok &= Save(fileEditor, folder, "source-editor-file");
        CSourceEditorDlg deviceEditor(store, notifier, files, 2);
        ok &= Save(deviceEditor, folder, "source-editor-device");
        CAddAVFile addFile(files);
        ok &= Save(addFile, folder, "add-file");

        CAddDvrChannels addDvr(sdk, notifier, {}, u"127.0.9.1", u"vezod");
        auto* rows = addDvr.findChild<CTextRowsModel*>();
        // Rows go straight into the dialog's model, so the picture needs no answer from the
        // scripted SDK. The last value is true for 0, 2, 4 and 6.
        for (int c = 0; c < 8; ++c)
            rows->AppendRow({c, {std::u16string(1, char16_t(u'0' + c)), u"通道" + std::u16string(1, char16_t(u'0' + c))},
                             c % 2 == 0});
        ok &= Save(addDvr, folder, "add-device-source");

        CAboutDlg about;
        ok &= Save(about, folder, "about");
    }
    std::filesystem::remove_all(dir);
    return ok ? 0 : 1;
}
