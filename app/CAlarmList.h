#pragma once
// The alarm page: devices and channels as a tree, the configured automatic alarms as a
// list, the manual triggers and the schedule controls. Every showing reloads it on a
// loader thread; one queued call builds tree and list and clears the loading flag.
#include "app/console/CAlarmListLogic.h"

#include <QWidget>

#include <array>
#include <thread>

class CTextRowsModel;
class QCheckBox;
class QLineEdit;
class QPushButton;
class QTableView;
class QTreeWidget;
class QTreeWidgetItem;

class CAlarmList : public QWidget {
    Q_OBJECT
public:
    CAlarmList(CConfigStore& store, INotifier& notifier, CSimulatorManager*& manager, QWidget* parent = nullptr);
    ~CAlarmList() override;

    // The main window's button: starts a load unless one runs.
    void StartLoadIfIdle();
    bool Loading() const { return m_loading; }
    CAlarmListLogic& Logic() { return m_logic; }

private:
    bool RefuseWhileLoading();
    void Build();
    void FillRows();
    void PushTicks(size_t device);
    void ReadSchedule(CAlarmListLogic::Schedule& s) const;
    void ShowSchedule(const CAlarmListLogic::Schedule& s);

    CConfigStore& m_store;
    INotifier& m_notifier;
    CAlarmListLogic m_logic;
    bool m_loading = false;
    bool m_filling = false;
    std::thread m_loader;
    QTreeWidget* m_tree;
    CTextRowsModel* m_rows;
    QTableView* m_list;
    std::array<QCheckBox*, CAlarmListLogic::kTypes> m_enabled{};
    std::array<QLineEdit*, CAlarmListLogic::kTypes> m_spans{};
    QPushButton* m_add;
    QPushButton* m_delete;
};
