/*
 * Shows one of three pages in a stack, picked by an exclusive row of buttons. A button press calls
 * the matching Show method, which checks the button and switches the stack; SetPages fills that
 * stack and must run before there is a page to show. Closing never hides the window: it becomes a
 * message while a start runs, otherwise a signal. A filter on the whole application swallows a few
 * keys before the focused widget sees them.
 */
#include "app/CTarnwickDlg.h"

#include "app/CAboutDlg.h"
#include "app/CDialogRunner.h"
#include "app/QtText.h"
#include "app/console/ConsoleTexts.h"
#include "app/manager/INotifier.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

QPushButton* PageButton(std::u16string_view text, const char* name, QWidget* parent)
{
    auto* button = new QPushButton(Q(text), parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setCheckable(true);  // shows which page is up; a press of the current one
    button->setAutoDefault(false);  // still clicks
    button->setFixedSize(96, 66);
    return button;
}

// Qt reports the main Return key and the keypad Enter as different keys, so both are listed.
bool IsInertKey(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape ||
           key == Qt::Key_F12;
}

}  // namespace

CTarnwickDlg::CTarnwickDlg(INotifier& notifier, CDialogRunner& dialogs, QWidget* parent)
    : QWidget(parent), m_notifier(notifier), m_dialogs(dialogs)
{
    setWindowTitle(Q(kTextAppTitle));
    setObjectName(QStringLiteral("mainWindow"));
    m_stack = new QStackedWidget(this);
    m_deviceButton = PageButton(kTextDevicePageButton, "devicePageButton", this);
    m_sourceButton = PageButton(kTextSourcePageButton, "sourcePageButton", this);
    m_alarmButton = PageButton(kTextAlarmPageButton, "alarmPageButton", this);
    // A button group is exclusive by default: checking one button unchecks the other two, so each
    // Show method sets just its own.
    auto* group = new QButtonGroup(this);
    for (QPushButton* b : {m_deviceButton, m_sourceButton, m_alarmButton})
        group->addButton(b);
    m_deviceButton->setChecked(true);
    // Connected to clicked, which setChecked does not emit, so the Show methods can check their
    // button without calling themselves again.
    connect(m_deviceButton, &QPushButton::clicked, this, &CTarnwickDlg::ShowDevicePage);
    connect(m_sourceButton, &QPushButton::clicked, this, &CTarnwickDlg::ShowSourcePage);
    connect(m_alarmButton, &QPushButton::clicked, this, &CTarnwickDlg::ShowAlarmPage);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addWidget(m_deviceButton);
    buttons->addWidget(m_sourceButton);
    buttons->addWidget(m_alarmButton);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addWidget(m_stack, 1);
    resize(920, 600);
    // Key presses reach the focused child first; only an application filter sees them all.
    qApp->installEventFilter(this);
}

CTarnwickDlg::~CTarnwickDlg()
{
    qApp->removeEventFilter(this);
}

void CTarnwickDlg::SetPages(QWidget* devicePage, QWidget* sourcePage, QWidget* alarmPage)
{
    m_devicePage = devicePage;
    m_sourcePage = sourcePage;
    m_alarmPage = alarmPage;
    // addWidget makes the stack the parent of the page, so the pages are deleted with this window.
    for (QWidget* page : {devicePage, sourcePage, alarmPage})
        m_stack->addWidget(page);
    ShowDevicePage();
}

void CTarnwickDlg::SetStartingQuery(std::function<bool()> starting)
{
    m_starting = std::move(starting);
}

void CTarnwickDlg::SetAlarmPageReload(std::function<void()> reload)
{
    m_alarmReload = std::move(reload);
}

void CTarnwickDlg::ShowDevicePage()
{
    m_deviceButton->setChecked(true);
    if (m_devicePage)
        m_stack->setCurrentWidget(m_devicePage);
}

void CTarnwickDlg::ShowSourcePage()
{
    m_sourceButton->setChecked(true);
    if (m_sourcePage)
        m_stack->setCurrentWidget(m_sourcePage);
}

void CTarnwickDlg::ShowAlarmPage()
{
    m_alarmButton->setChecked(true);
    if (m_alarmReload)
        m_alarmReload();
    if (m_alarmPage)
        m_stack->setCurrentWidget(m_alarmPage);
}

void CTarnwickDlg::ShowAbout()
{
    CAboutDlg about(this);
    m_dialogs.Run(about);
}

QWidget* CTarnwickDlg::CurrentPage() const
{
    return m_stack->currentWidget();
}

void CTarnwickDlg::closeEvent(QCloseEvent* event)
{
    // The window stays until the start-up code has shut everything down.
    event->ignore();
    // With no query set the window counts as not starting. Each further close emits the signal
    // again, so the receiver must cope with repeats.
    if (m_starting && m_starting()) {
        m_notifier.ShowMessage(std::u16string(kTextStartingPleaseWait));
        return;
    }
    emit closeRequested();
}

void CTarnwickDlg::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    QAction* about = menu.addAction(Q(kTextAboutItem));
    connect(about, &QAction::triggered, this, &CTarnwickDlg::ShowAbout);
    // exec blocks until the menu closes, so the menu can live on the stack.
    menu.exec(event->globalPos());
}

bool CTarnwickDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
        auto* widget = qobject_cast<QWidget*>(watched);
        // A dialog is its own window even when this one is its parent, so Enter and Esc still work
        // in the about box.
        if (widget && widget->window() == this &&
            IsInertKey(static_cast<QKeyEvent*>(event)->key())) {
            // Accepting a ShortcutOverride asks Qt to send the key as a plain key press instead of
            // firing a shortcut; that key press is then stopped by the true returned below.
            event->accept();
            return event->type() == QEvent::KeyPress;
        }
    }
    return QWidget::eventFilter(watched, event);
}
