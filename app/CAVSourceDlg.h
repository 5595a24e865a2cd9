#pragma once
// The video-source page: the source list and its three buttons, thin over CAVSourceLogic.
#include "app/CAddDvrChannels.h"
#include "app/console/CAVSourceLogic.h"

#include <QWidget>

class CDialogRunner;
class CFileChooser;
class CTextRowsModel;
class IChannelSdk;
class INotifier;
class QTableView;

class CAVSourceDlg : public QWidget {
    Q_OBJECT
public:
    struct Services {
        CConfigStore& store;
        INotifier& notifier;
        CDialogRunner& dialogs;
        CFileChooser& files;
        IChannelSdk& sdk;
        CAddDvrChannels::LogWriter footprint;
        std::u16string defaultCredential;
    };

    explicit CAVSourceDlg(const Services& services, QWidget* parent = nullptr);

    void RefreshSourceList();
    // A channel fetch is running in the add-device-source dialog (the shutdown waits).
    bool FetchBusy() const;
    CTextRowsModel& Model() { return *m_rows; }
    QTableView* List() const { return m_list; }

private:
    void OnAddDevSource();
    void OnAddFileSource();
    void OnDelete();
    void OnDoubleClick(const QModelIndex& index);

    Services m_services;
    CAddDvrChannels* m_fetchDialog = nullptr;  // while it is open
    CAVSourceLogic m_logic;
    CTextRowsModel* m_rows;
    QTableView* m_list;
};
