#pragma once
// The status of a running simulated device: address, port, channel count, restart
// settings and each channel's status text. It writes nothing back.
#include "app/config/SimulatorInfo.h"

#include <QDialog>

#include <map>
#include <string>

class INotifier;
class QCheckBox;
class QLineEdit;
class QTableWidget;

class CSimulatorStatusDlg : public QDialog {
    Q_OBJECT
public:
    CSimulatorStatusDlg(const SimulatorInfo& record, const std::map<int32_t, std::u16string>& statuses,
                        INotifier& notifier, QWidget* parent = nullptr);

private:
    void accept() override;

    INotifier& m_notifier;
    QLineEdit* m_restartMin;
    QLineEdit* m_restartMax;
};
