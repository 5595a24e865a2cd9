#pragma once
// The program's frame: builds the window, runs it, and shuts down once, whether the
// operator closed the window or SIGTERM or SIGINT came. The shutdown runs after the event
// loop (and every nested dialog loop) has ended.
#include "app/console/CSignalPipe.h"

#include <QObject>

#include <functional>
#include <memory>
#include <vector>

class CDialogRunner;
class CMessageBoxNotifier;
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

    std::unique_ptr<CDialogRunner> m_dialogs;
    std::unique_ptr<CMessageBoxNotifier> m_notifier;
    std::unique_ptr<CTarnwickDlg> m_window;
    CSignalPipe m_signals;
    QSocketNotifier* m_signalNotifier = nullptr;
    QTimer* m_waitTimer = nullptr;
    std::vector<std::function<bool()>> m_busy;
    std::vector<std::function<void()>> m_steps;
    bool m_ending = false;
};
