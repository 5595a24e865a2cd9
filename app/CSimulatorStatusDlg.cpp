/*
 * Lays out one device's record and a table of its channels' status texts, filled once in the
 * constructor from the values passed in, so later changes do not appear while the dialog is open.
 * The input fields can be edited, but no value is stored: the button merely checks that the two
 * restart fields hold integers before it closes the dialog. The notifier is kept by reference for
 * that check and must outlive the dialog.
 */
#include "app/CSimulatorStatusDlg.h"

#include "app/QtText.h"
#include "app/console/ConsoleTexts.h"
#include "app/console/TypedNumber.h"
#include "app/manager/INotifier.h"

#include <limits>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

CSimulatorStatusDlg::CSimulatorStatusDlg(const SimulatorInfo& record,
                                         const std::map<int32_t, std::u16string>& statuses, INotifier& notifier,
                                         QWidget* parent)
    : QDialog(parent), m_notifier(notifier)
{
    setWindowTitle(QStringLiteral("设备状态"));
    auto* address = new QLineEdit(Q(record.DeviceIP), this);
    auto* port = new QLineEdit(QString::number(record.DevicePort), this);
    auto* channels = new QLineEdit(QString::number(record.channels.size()), this);
    m_restartMin = new QLineEdit(QString::number(record.RestartIntervalMin), this);
    m_restartMax = new QLineEdit(QString::number(record.RestartIntervalMax), this);
    auto* restartOn = new QCheckBox(QStringLiteral("选中"), this);
    restartOn->setChecked(record.EnableRestart);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("设备地址"), address);
    form->addRow(QStringLiteral("设备端口"), port);
    form->addRow(QStringLiteral("通道数"), channels);
    auto* restart = new QHBoxLayout;
    restart->addWidget(m_restartMin);
    restart->addWidget(new QLabel(QStringLiteral("~"), this));
    restart->addWidget(m_restartMax);
    restart->addWidget(restartOn);
    form->addRow(QStringLiteral("重启间隔(秒)："), restart);

    auto* list = new QTableWidget(0, 2, this);
    list->setObjectName(QStringLiteral("channelList"));
    list->setHorizontalHeaderLabels({QStringLiteral("通道ID"), QStringLiteral("状态")});
    list->setColumnWidth(0, 80);
    list->setColumnWidth(1, 250);
    list->verticalHeader()->hide();
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setShowGrid(true);
    // A channel without a status entry gets no row.
    for (const auto& [channel, info] : record.channels) {
        // With channels 1, 2 and 3 and statuses for 1 and 3, the table gets two rows. A status for
        // a channel that the record lacks is not shown.
        auto it = statuses.find(channel);
        if (it == statuses.end())
            continue;
        const int row = list->rowCount();
        list->insertRow(row);
        list->setItem(row, 0, new QTableWidgetItem(QString::number(channel)));
        list->setItem(row, 1, new QTableWidgetItem(Q(it->second)));
    }

    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("确  定"), QDialogButtonBox::AcceptRole);
    // accept is virtual, so this reaches the override below and its checks.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(list, 1);
    layout->addWidget(buttons);
    resize(420, 420);
}

// Stops at the first field that fails, minimum before maximum, shows its message and keeps the
// dialog open. Esc goes to reject and skips the check.
void CSimulatorStatusDlg::accept()
{
    // What the operator typed is checked as integers and dropped.
    for (QLineEdit* field : {m_restartMin, m_restartMax}) {
        // The limits are the whole int32_t range, -2147483648 to 2147483647, and the two fields
        // are not compared: 30 and 10 pass as minimum and maximum.
        const IntFieldCheck check = CheckIntField(U16(field->text()), std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max());
        if (!check.value) {
            m_notifier.ShowMessage(check.message);
            field->setFocus();
            return;
        }
    }
    QDialog::accept();
}
