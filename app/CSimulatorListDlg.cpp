/*
 * Builds the device page and passes the operator's actions, the restart timer and the manager's
 * state reports to one logic object. The logic works on the table model given to it as its list
 * view, and the QTableView displays that model. Reports go through a queue that drains in this
 * widget's event loop. The configuration dialog is opened by a callback that the owner sets after
 * construction; until then adding or editing opens nothing.
 */
#include "app/CSimulatorListDlg.h"

#include "app/CDeviceListModel.h"
#include "app/CDialogRunner.h"
#include "app/CRestartTimer.h"
#include "app/ListViewStyle.h"
#include "app/CSimulatorStatusDlg.h"
#include "app/QtText.h"
#include "app/console/ConsoleTexts.h"
#include "app/console/ISimulatorControl.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMetaObject>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <chrono>

namespace {

// A steady clock never runs backwards, so a change of the system time does not shift the restarts.
int64_t SteadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

QPushButton* Button(std::u16string_view text, const char* name, QWidget* parent)
{
    auto* b = new QPushButton(Q(text), parent);
    b->setObjectName(QString::fromLatin1(name));
    // Keeps Enter in a surrounding dialog from pressing one of these buttons.
    b->setAutoDefault(false);
    b->setMinimumWidth(90);
    return b;
}

}  // namespace

CSimulatorListDlg::CSimulatorListDlg(ISimulatorControl& manager, CConfigStore& store, INotifier& notifier,
                                     CDialogRunner& dialogs, QWidget* parent)
    : QWidget(parent), m_manager(manager), m_notifier(notifier), m_dialogs(dialogs),
      m_model(new CDeviceListModel(this)), m_schedule(&SteadyMs)
{
    // The logic comes first: the queue, the timer and the buttons below all call it through
    // m_logic.
    m_logic = std::make_unique<CSimulatorListLogic>(manager, store, notifier, *m_model, m_schedule,
                                                    CRestartRandom::Process());
    // The queued call runs drain from this widget's event loop, in its own thread, so whoever
    // posts a report does not run the list's code.
    m_reports = std::make_unique<CStateReportQueue>(
        [this](std::function<void()> drain) { QMetaObject::invokeMethod(this, std::move(drain), Qt::QueuedConnection); },
        [this](const std::vector<StateReport>& batch) { m_logic->OnStates(batch); });
    m_timer = new CRestartTimer(m_schedule, [this] { m_logic->OnRestartTimer(); }, this);

    auto* start = Button(kTextStartButton, "startButton", this);
    auto* stop = Button(kTextStopButton, "stopButton", this);
    auto* add = Button(kTextAddDeviceButton, "addDeviceButton", this);
    auto* remove = Button(kTextDeleteButton, "deleteButton", this);
    m_selectAll = new QCheckBox(Q(kTextSelectAll), this);
    m_selectAll->setObjectName(QStringLiteral("selectAll"));
    connect(start, &QPushButton::clicked, this, [this] { m_logic->Start(); });
    connect(stop, &QPushButton::clicked, this, [this] { m_logic->Stop(); });
    connect(add, &QPushButton::clicked, this, &CSimulatorListDlg::OnAddDevice);
    connect(remove, &QPushButton::clicked, this, [this] { m_logic->Delete(); });
    // clicked, unlike toggled, is not sent by setChecked, so setting the box from code would not
    // tick the rows.
    connect(m_selectAll, &QCheckBox::clicked, this, [this](bool on) { m_logic->SelectAll(on); });

    m_list = new QTableView(this);
    m_list->setObjectName(QStringLiteral("deviceList"));
    m_list->setModel(m_model);
    StyleListView(m_list, {150, 150, 80, 80, 150});
    // A double click acts; Enter (activated) does not.
    connect(m_list, &QAbstractItemView::doubleClicked, this, &CSimulatorListDlg::OnDoubleClick);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(start);
    buttons->addWidget(stop);
    buttons->addWidget(add);
    buttons->addWidget(remove);
    buttons->addSpacing(20);
    buttons->addWidget(m_selectAll);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(buttons);
    layout->addWidget(m_list, 1);

    m_logic->Refresh();
}

CSimulatorListDlg::~CSimulatorListDlg() = default;

void CSimulatorListDlg::OnAddDevice()
{
    if (!m_logic->MayAddDevice())
        return;
    // An empty callback and a dialog closed without saving both leave the list as it is.
    if (m_configDialog && m_configDialog(nullptr))
        m_logic->Refresh();
}

void CSimulatorListDlg::OnDoubleClick(const QModelIndex& index)
{
    if (!index.isValid() || index.row() >= int(m_model->Rows().size()))
        return;
    const int id = m_model->Rows()[index.row()].id;
    switch (m_logic->OnDoubleClick(id)) {
    case CSimulatorListLogic::DoubleClick::Status: {
        CSimulatorStatusDlg status(m_logic->Cache().at(id), m_manager.ChannelStatusTexts(id), m_notifier, this);
        m_dialogs.Run(status);
        break;
    }
    case CSimulatorListLogic::DoubleClick::Edit: {
        // The callback gets a pointer to this copy, which stays valid through the dialog's nested
        // event loop whatever happens to the cache meanwhile.
        const SimulatorInfo edited = m_logic->Cache().at(id);
        if (m_configDialog && m_configDialog(&edited))
            m_logic->Refresh();
        break;
    }
    case CSimulatorListLogic::DoubleClick::Nothing:
        break;
    }
}
