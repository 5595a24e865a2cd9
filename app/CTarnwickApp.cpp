/*
 * Owns the console's parts, among them the window, the manager and the services of the pages, and
 * controls how the program ends. The constructor wires them up through BuildPages, and Run shows
 * the window and stays in the main event loop. The close box and a signal both lead to
 * RequestShutdown, which waits until no busy query answers true, cancels the open dialogs and ends
 * the loops. Only then does Run carry out the shutdown steps, in the order they were added.
 */
#include "app/CTarnwickApp.h"

#include "app/CAVSourceDlg.h"
#include "app/CAlarmList.h"
#include "app/CConfigSimulatorDlg.h"
#include "app/CDialogRunner.h"
#include "app/CMessageBoxNotifier.h"
#include "app/CSimulatorListDlg.h"
#include "app/CTarnwickDlg.h"
#include "app/config/CConfigStore.h"
#include "app/config/CFootprintLog.h"
#include "app/config/CPasswordProtector.h"
#include "app/config/ModuleDir.h"
#include "app/console/ConsoleSettings.h"
#include "app/console/LocalHostAddress.h"
#include "app/console/Utf8Text.h"
#include "app/manager/CSimulatorManager.h"
#include "sdk/zadizuri/Zadizuri.h"
#include "tools/OSTimer.h"
#include "tools/DebugOutput.h"

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QSocketNotifier>
#include <QTimer>

CTarnwickApp::CTarnwickApp()
    : m_dialogs(std::make_unique<CDialogRunner>()),
      m_notifier(std::make_unique<CMessageBoxNotifier>(*m_dialogs, nullptr)),
      m_window(std::make_unique<CTarnwickDlg>(*m_notifier, *m_dialogs))
{
    // The window needs the notifier to be built, so the notifier starts without a parent and gets
    // the window here.
    m_notifier->SetParent(m_window.get());
    connect(m_window.get(), &CTarnwickDlg::closeRequested, this, &CTarnwickApp::RequestShutdown);
    if (m_signals.Install()) {
        m_signalNotifier = new QSocketNotifier(m_signals.ReadFd(), QSocketNotifier::Read, this);
        connect(m_signalNotifier, &QSocketNotifier::activated, this, &CTarnwickApp::OnSignal);
    }
    // Polls the busy queries every 20 ms; EndWhenIdle starts it when something is still running.
    m_waitTimer = new QTimer(this);
    m_waitTimer->setInterval(20);
    connect(m_waitTimer, &QTimer::timeout, this, &CTarnwickApp::EndWhenIdle);
    BuildPages();
}

CTarnwickApp::~CTarnwickApp()
{
    m_window.reset();   // the pages first: they hold the manager's control
    m_manager.reset();  // kills the alarm timer
}

void CTarnwickApp::BuildPages()
{
    // The first use of the store creates it with the footprint log and loads Simulator.xml.
    CConfigStore& store = *GetConfigStore();
    // The page comes before the manager, whose services include the page's state sink. m_control
    // stands between them, so the page can be built before there is a manager.
    m_devicePage = new CSimulatorListDlg(m_control, store, *m_notifier, *m_dialogs);
    m_manager = std::make_unique<CSimulatorManager>(CSimulatorManager::Services{
        store, m_provider, m_deviceFactory, m_devicePage->StateSink(), *m_notifier, OSTimerDefaultService(),
        GetModuleDir()});
    PublishSimulatorManager(m_manager.get());
    m_control.SetManager(m_manager.get());
    // The refresh in the page's constructor ran before m_control had its manager.
    m_devicePage->Logic().Refresh();
    m_devicePage->SetConfigDialog([this, &store](const SimulatorInfo* edited) {
        CConfigSimulatorDlg dialog(store, *m_notifier,
                                   [] {
                                       // Looked up at each call, because a shutdown step sets the
                                       // published pointer to null.
                                       if (CSimulatorManager* manager = PublishedSimulatorManager())
                                           manager->ReloadAlarmTasks();
                                   },
                                   edited, LocalHostAddress(), m_window.get());
        return m_dialogs->Run(dialog) == QDialog::Accepted;
    });

    CPasswordProtector passwords(CPasswordProtector::DefaultKeyFile(), CFootprintLog::GetInstance());
    m_sourcePage = new CAVSourceDlg(CAVSourceDlg::Services{
        store, *m_notifier, *m_dialogs, m_files, m_sdk,
        [](const std::string& line) {
            if (CFootprintLog* log = CFootprintLog::GetInstance())
                log->WriteLog(Utf8ToU16(line));
        },
        ReadDefaultCredential(GetModuleDir() / "Data", passwords)});

    m_published = m_manager.get();
    m_alarmPage = new CAlarmList(store, *m_notifier, m_published);
    m_window->SetPages(m_devicePage, m_sourcePage, m_alarmPage);
    m_window->SetAlarmPageReload([this] { m_alarmPage->StartLoadIfIdle(); });
    m_window->SetStartingQuery([this] { return m_manager->IsStarting(); });
    AddBusyQuery([this] { return m_manager->IsStarting(); });
    AddBusyQuery([this] { return m_sourcePage->FetchBusy(); });
    AddBusyQuery([this] { return m_alarmPage->Loading(); });  // the loader must end first

    // The shutdown, in order, once every event loop has ended.
    AddShutdownStep([] {
        if (CFootprintLog* log = CFootprintLog::GetInstance())
            log->Close();
    });
    // The manager was built with the store, so it shuts down before the next step deletes the
    // store.
    AddShutdownStep([this] { m_manager->Shutdown(); });  // unregister, clear, stop, release
    AddShutdownStep([] { DeleteConfigStore(); });        // saves Simulator.xml
    AddShutdownStep([this] {
        PublishSimulatorManager(nullptr);
        m_published = nullptr;
    });
    AddShutdownStep([] { ZdzCleanup(); });
}

void CTarnwickApp::AddBusyQuery(std::function<bool()> busy)
{
    m_busy.push_back(std::move(busy));
}

void CTarnwickApp::AddShutdownStep(std::function<void()> step)
{
    m_steps.push_back(std::move(step));
}

int CTarnwickApp::Run()
{
    m_window->show();
    DebugOutput("Tarnwick: console up");
    const int code = QApplication::exec();
    for (auto& step : m_steps)
        step();
    m_steps.clear();
    DebugOutput("Tarnwick: shut down");
    return code;
}

void CTarnwickApp::OnSignal()
{
    // Takes the signals until none is left: several arriving together make one request.
    while (m_signals.TakeSignal() != 0) {
    }
    RequestShutdown();
}

void CTarnwickApp::RequestShutdown()
{
    if (m_ending)
        return;
    // Not reset afterwards, so a second close or signal during the wait changes nothing.
    m_ending = true;
    EndWhenIdle();
}

void CTarnwickApp::EndWhenIdle()
{
    // A signal does not refuse like the close box: it waits out the start or the fetch.
    for (const auto& busy : m_busy) {
        // The first busy answer is enough. The timer calls this again in 20 ms, from whichever
        // event loop is running, a dialog's included.
        if (busy()) {
            m_waitTimer->start();
            return;
        }
    }
    m_waitTimer->stop();
    m_dialogs->CancelAll();
    // Ends the main loop and every nested dialog loop; the steps run after them.
    QApplication::exit(0);
}
