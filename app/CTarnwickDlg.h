#pragma once
// The main window: three page buttons over the pages. A plain widget, not a dialog, so
// that Esc cannot end it; Enter, Esc and F12 do nothing on the window and its pages.
#include <QWidget>

#include <functional>

class CDialogRunner;
class INotifier;
class QPushButton;
class QStackedWidget;

class CTarnwickDlg : public QWidget {
    Q_OBJECT
public:
    CTarnwickDlg(INotifier& notifier, CDialogRunner& dialogs, QWidget* parent = nullptr);
    ~CTarnwickDlg() override;

    // The window holds the pages; the device page shows first.
    void SetPages(QWidget* devicePage, QWidget* sourcePage, QWidget* alarmPage);
    // While it answers true the window refuses to close (a start request is running).
    void SetStartingQuery(std::function<bool()> starting);
    // Called at every press of the alarm-page button, before the page shows.
    void SetAlarmPageReload(std::function<void()> reload);

    void ShowDevicePage();
    void ShowSourcePage();
    void ShowAlarmPage();
    void ShowAbout();
    QWidget* CurrentPage() const;

signals:
    // The operator closed the window and no start is running: the start-up code shuts
    // down.
    void closeRequested();

protected:
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    INotifier& m_notifier;
    CDialogRunner& m_dialogs;
    QStackedWidget* m_stack;
    QPushButton* m_deviceButton;
    QPushButton* m_sourceButton;
    QPushButton* m_alarmButton;
    QWidget* m_devicePage = nullptr;
    QWidget* m_sourcePage = nullptr;
    QWidget* m_alarmPage = nullptr;
    std::function<bool()> m_starting;
    std::function<void()> m_alarmReload;
};
