#pragma once
// The device configuration dialog ("配置模拟器"), thin over CConfigSimulatorLogic: it fills
// its controls from the logic with signals blocked and hands the operator's changes back
// (choices by activated, the name by textEdited), so nothing of its own filling applies.
#include "app/console/CConfigSimulatorLogic.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTableWidget;

class CConfigSimulatorDlg : public QDialog {
    Q_OBJECT
public:
    CConfigSimulatorDlg(CConfigStore& store, INotifier& notifier, std::function<void()> reloadAlarmTasks,
                        const SimulatorInfo* edited, const std::u16string& hostAddress, QWidget* parent = nullptr);

    CConfigSimulatorLogic& Logic() { return m_logic; }

private:
    void FillAll();
    void FillRow(int row);
    void FillEditor();
    void ReadFields();
    void OnSave();

    CConfigSimulatorLogic m_logic;
    QLineEdit* m_name;
    QLineEdit* m_address;
    QLineEdit* m_firstPort;
    QLineEdit* m_lastPort;
    QLineEdit* m_channelCount;
    QLineEdit* m_restartMin;
    QLineEdit* m_restartMax;
    QCheckBox* m_restartOn;
    QLineEdit* m_userName;
    QLineEdit* m_password;
    QComboBox* m_channel;
    QComboBox* m_source;
    QLineEdit* m_channelName;
    QComboBox* m_filter;
    QTableWidget* m_list;
};
