#pragma once
// Adds device sources ("添加视频源"): log in to a real device, list its channels on a worker
// thread, tick the wanted ones. Rows, captions and the login failure reach the UI thread
// by queued calls; busy is cleared by the worker's last one, after its last row.
#include "app/console/CAddDvrChannelsLogic.h"
#include "app/console/CChannelFetch.h"

#include <QDialog>

#include <functional>
#include <string>
#include <thread>

class CTextRowsModel;
class INotifier;
class QCheckBox;
class QLineEdit;
class QPushButton;
class QTableView;

class CAddDvrChannels : public QDialog {
    Q_OBJECT
public:
    // Starts the fetch's work on a thread of its own; false when none can be started.
    using ThreadStarter = std::function<bool(std::function<void()> work)>;
    using LogWriter = std::function<void(const std::string& utf8Line)>;

    CAddDvrChannels(IChannelSdk& sdk, INotifier& notifier, LogWriter footprint, const std::u16string& defaultAddress,
                    const std::u16string& defaultCredential, QWidget* parent = nullptr);
    ~CAddDvrChannels() override;

    void SetThreadStarter(ThreadStarter starter) { m_starter = std::move(starter); }
    // After OK: the ticked channels by number, and the login they were fetched with.
    const std::map<int, FetchedChannel>& Result() const { return m_logic.Result(); }
    void ClearResult() { m_logic.ClearResult(); }
    const ChannelFetchLogin& Login() const { return m_login; }
    bool Busy() const { return m_logic.Busy(); }

    void reject() override;  // Cancel, Esc and the close box

private:
    class QueuedEvents;
    void OnFetch();
    void OnAdd();

    IChannelSdk& m_sdk;
    INotifier& m_notifier;
    LogWriter m_footprint;
    CAddDvrChannelsLogic m_logic;
    ChannelFetchLogin m_login;
    ThreadStarter m_starter;
    std::thread m_worker;
    std::unique_ptr<QueuedEvents> m_events;
    QLineEdit* m_address;
    QLineEdit* m_port;
    QLineEdit* m_userName;
    QLineEdit* m_password;
    QPushButton* m_fetch;
    QCheckBox* m_selectAll;
    CTextRowsModel* m_rows;
    QTableView* m_list;
};
