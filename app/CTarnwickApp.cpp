#include "app/CTarnwickApp.h"

#include "app/CDialogRunner.h"
#include "app/CMessageBoxNotifier.h"
#include "app/CTarnwickDlg.h"
#include "tools/DebugOutput.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

CTarnwickApp::CTarnwickApp()
    : m_dialogs(std::make_unique<CDialogRunner>()),
      m_notifier(std::make_unique<CMessageBoxNotifier>(*m_dialogs, nullptr)),
      m_window(std::make_unique<CTarnwickDlg>(*m_notifier, *m_dialogs))
{
    m_notifier->SetParent(m_window.get());
    connect(m_window.get(), &CTarnwickDlg::closeRequested, this, &CTarnwickApp::RequestShutdown);
    if (m_signals.Install()) {
        m_signalNotifier = new QSocketNotifier(m_signals.ReadFd(), QSocketNotifier::Read, this);
        connect(m_signalNotifier, &QSocketNotifier::activated, this, &CTarnwickApp::OnSignal);
    }
    m_waitTimer = new QTimer(this);
    m_waitTimer->setInterval(20);
    connect(m_waitTimer, &QTimer::timeout, this, &CTarnwickApp::EndWhenIdle);
}

CTarnwickApp::~CTarnwickApp() = default;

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
    m_window.reset();
    DebugOutput("Tarnwick: shut down");
    return code;
}

void CTarnwickApp::OnSignal()
{
    while (m_signals.TakeSignal() != 0) {
    }
    RequestShutdown();
}

void CTarnwickApp::RequestShutdown()
{
    if (m_ending)
        return;
    m_ending = true;
    EndWhenIdle();
}

void CTarnwickApp::EndWhenIdle()
{
    // A signal does not refuse like the close box: it waits out the start or the fetch.
    for (const auto& busy : m_busy) {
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
