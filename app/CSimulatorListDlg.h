#pragma once
// The simulated-device page: the device list with its buttons over CSimulatorListLogic,
// the restart timer, and the state reports that the manager posts.
#include "app/config/SimulatorInfo.h"
#include "app/console/CRestartRandom.h"
#include "app/console/CRestartSchedule.h"
#include "app/console/CSimulatorListLogic.h"
#include "app/console/CStateReportQueue.h"

#include <QWidget>

#include <functional>
#include <memory>

class CConfigStore;
class CDeviceListModel;
class CDialogRunner;
class CRestartTimer;
class INotifier;
class ISimulatorControl;
class QCheckBox;
class QTableView;

class CSimulatorListDlg : public QWidget {
    Q_OBJECT
public:
    // Opens the device configuration dialog: null for a new device, else the device to
    // edit; true when it saved.
    using ConfigDialog = std::function<bool(const SimulatorInfo* edited)>;

    CSimulatorListDlg(ISimulatorControl& manager, CConfigStore& store, INotifier& notifier, CDialogRunner& dialogs,
                      QWidget* parent = nullptr);
    ~CSimulatorListDlg() override;

    void SetConfigDialog(ConfigDialog dialog) { m_configDialog = std::move(dialog); }
    // Where the manager posts state changes; safe from any thread.
    ISimulatorStateSink& StateSink() { return *m_reports; }
    CSimulatorListLogic& Logic() { return *m_logic; }
    CDeviceListModel& Model() { return *m_model; }
    QTableView* List() const { return m_list; }

private:
    void OnDoubleClick(const QModelIndex& index);
    void OnAddDevice();

    ISimulatorControl& m_manager;
    INotifier& m_notifier;
    CDialogRunner& m_dialogs;
    CDeviceListModel* m_model;
    QTableView* m_list;
    QCheckBox* m_selectAll;
    CRestartSchedule m_schedule;
    std::unique_ptr<CSimulatorListLogic> m_logic;
    std::unique_ptr<CStateReportQueue> m_reports;
    CRestartTimer* m_timer;
    ConfigDialog m_configDialog;
};
