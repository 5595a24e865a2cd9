#pragma once
// The program's frame: builds the window, runs it, and shuts down once, whether the
// operator closed the window or SIGTERM or SIGINT came. The shutdown runs after the event
// loop (and every nested dialog loop) has ended.
#include "app/CFileChooser.h"
#include "app/console/CManagerControl.h"
#include "app/console/CSignalPipe.h"
#include "app/console/CZadizuriChannelSdk.h"
#include "app/manager/CDeviceFactory.h"
#include "app/manager/CLumoraSourceProvider.h"

#include <QObject>

#include <functional>
#include <memory>
#include <vector>

class CAlarmList;
class CAVSourceDlg;
class CDialogRunner;
class CMessageBoxNotifier;
class CSimulatorListDlg;
class CSimulatorManager;
class CTarnwickDlg;
class QSocketNotifier;
class QTimer;

class CTarnwickApp : public QObject {
    Q_OBJECT
public:
    CTarnwickApp();
    ~CTarnwickApp() override;

    // After the crash handler and the display check: the window, its loop, the shutdown.
    // Returns the exit code.
    int Run();

    // True while a shutdown must wait (a start request or a channel fetch running).
    void AddBusyQuery(std::function<bool()> busy);
    // The shutdown's steps in the order they are added; each runs once.
    void AddShutdownStep(std::function<void()> step);
    CTarnwickDlg& Window() { return *m_window; }
    CDialogRunner& Dialogs() { return *m_dialogs; }

public slots:
    // The close box (already refused while starting) and the signals end here.
    void RequestShutdown();

private:
    void OnSignal();
    void EndWhenIdle();

    void BuildPages();

    std::unique_ptr<CDialogRunner> m_dialogs;
    std::unique_ptr<CMessageBoxNotifier> m_notifier;
    std::unique_ptr<CTarnwickDlg> m_window;
    CLumoraSourceProvider m_provider;
    CDeviceFactory m_deviceFactory;
    CManagerControl m_control;
    CZadizuriChannelSdk m_sdk;
    CFileChooser m_files;
    std::unique_ptr<CSimulatorManager> m_manager;
    CSimulatorListDlg* m_devicePage = nullptr;  // owned by the window
    CAVSourceDlg* m_sourcePage = nullptr;
    CAlarmList* m_alarmPage = nullptr;
    CSimulatorManager* m_published = nullptr;  // what the alarm page reaches
    CSignalPipe m_signals;
    QSocketNotifier* m_signalNotifier = nullptr;
    QTimer* m_waitTimer = nullptr;
    std::vector<std::function<bool()>> m_busy;
    std::vector<std::function<void()>> m_steps;
    bool m_ending = false;
};
