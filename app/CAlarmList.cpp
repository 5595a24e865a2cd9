/*
 * Shows devices and channels as a tree beside the configured alarms, and keeps both as views of
 * m_logic. A load reads a snapshot on m_loader and applies it on the UI thread, where m_loading is
 * also set and cleared; until then the triggers, add, delete and row double-clicks are refused.
 * Ticks go from the tree into m_logic.ticks and come back through PushTicks, with m_filling
 * telling the page's own changes from clicks.
 */
#include "app/CAlarmList.h"

#include "app/CTextRowsModel.h"
#include "app/ListViewStyle.h"
#include "app/QtText.h"
#include "app/manager/INotifier.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QTableView>
#include <QTreeWidget>
#include <QCheckBox>
#include <QVBoxLayout>

namespace {
// The position here is the t used for the buttons, the check boxes and the Schedule arrays. It
// must match kTypeOrder, which turns the same t into the type passed to Trigger.
const char16_t* const kTypeNames[CAlarmListLogic::kTypes] = {u"移动侦测", u"视频丢失", u"视频遮挡", u"外部报警",
                                                           u"硬盘满",   u"硬盘错",   u"光纤报警"};
}

CAlarmList::CAlarmList(CConfigStore& store, INotifier& notifier, CSimulatorManager*& manager, QWidget* parent)
    : QWidget(parent), m_store(store), m_notifier(notifier), m_logic(store, notifier, manager)
{
    m_tree = new QTreeWidget(this);
    m_tree->setObjectName(QStringLiteral("alarmTree"));
    m_tree->setHeaderHidden(true);
    m_rows = new CTextRowsModel({QStringLiteral("设备IP"), QStringLiteral("端口"), QStringLiteral("通道")}, this);
    m_list = new QTableView(this);
    m_list->setObjectName(QStringLiteral("alarmList"));
    m_list->setModel(m_rows);
    StyleListView(m_list, {150, 80, 80});

    auto* manual = new QGroupBox(QStringLiteral("手动报警触发"), this);
    auto* manualGrid = new QGridLayout(manual);
    auto* automatic = new QGroupBox(QStringLiteral("自动报警配置"), this);
    auto* autoGrid = new QGridLayout(automatic);
    for (int t = 0; t < CAlarmListLogic::kTypes; ++t) {
        auto* trigger = new QPushButton(QString::fromUtf16(kTypeNames[t]), manual);
        trigger->setAutoDefault(false);
        // Four buttons to a row: t = 5 lands in row 1, column 1.
        manualGrid->addWidget(trigger, t / 4, t % 4);
        // Captured by value, so each button keeps its own type after the loop has moved on.
        const int type = CAlarmListLogic::kTypeOrder[t];
        connect(trigger, &QPushButton::clicked, this, [this, type] {
            if (!RefuseWhileLoading())
                m_logic.Trigger(type);
        });
        m_enabled[t] = new QCheckBox(QString::fromUtf16(kTypeNames[t]), automatic);
        m_spans[t] = new QLineEdit(QStringLiteral("5"), automatic);
        // Lets through digits only, but also an empty text and any length, so the logic can still
        // receive a span that is no usable number.
        m_spans[t]->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), m_spans[t]));
        m_spans[t]->setMaximumWidth(70);
        // Two types to a row, each taking two columns: t = 5 puts its box in row 2, column 2 and
        // its span in column 3. The seven names fill rows 0 to 3, which leaves row 4 for the two
        // buttons.
        autoGrid->addWidget(m_enabled[t], t / 2, (t % 2) * 2);
        autoGrid->addWidget(m_spans[t], t / 2, (t % 2) * 2 + 1);
    }
    m_add = new QPushButton(QStringLiteral("添加报警"), automatic);
    m_delete = new QPushButton(QStringLiteral("删除报警"), automatic);
    autoGrid->addWidget(m_add, 4, 0, 1, 2);
    autoGrid->addWidget(m_delete, 4, 2, 1, 2);

    auto* right = new QVBoxLayout;
    right->addWidget(m_list, 1);
    right->addWidget(manual);
    right->addWidget(automatic);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_tree, 2);
    layout->addLayout(right, 3);

    connect(m_add, &QPushButton::clicked, this, [this] {
        if (RefuseWhileLoading())
            return;
        m_add->setEnabled(false);
        m_delete->setEnabled(false);
        CAlarmListLogic::Schedule schedule;
        ReadSchedule(schedule);
        // The rows are rebuilt only on success, but the schedule is shown again either way, so any
        // change AddAlarm made to it reaches the controls.
        if (m_logic.AddAlarm(schedule))
            FillRows();
        ShowSchedule(schedule);
        m_add->setEnabled(true);
        m_delete->setEnabled(true);
    });
    connect(m_delete, &QPushButton::clicked, this, [this] {
        if (RefuseWhileLoading())
            return;
        // DeleteAlarm gets row positions. They fit the logic's rows because FillRows adds those in
        // the same order.
        std::vector<size_t> ticked;
        for (size_t r = 0; r < m_rows->Rows().size(); ++r)
            if (m_rows->Rows()[r].ticked)
                ticked.push_back(r);
        m_logic.DeleteAlarm(ticked);
        FillRows();
    });
    // Only the operator's clicks cascade: the page's own changes are made with m_filling.
    connect(m_tree, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int) {
        if (m_filling)
            return;
        QTreeWidgetItem* parentItem = item->parent();
        // A channel item has a parent and a device item has none. The third channel of the second
        // device gives Click(1, 2); that device itself gives Click(1, -1).
        const size_t device = size_t(m_tree->indexOfTopLevelItem(parentItem ? parentItem : item));
        m_logic.ticks.Click(device, parentItem ? parentItem->indexOfChild(item) : -1);
        // One click can change other ticks of the device, so the whole device is redrawn.
        PushTicks(device);
        m_tree->setCurrentItem(item);
    });
    connect(m_list, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        if (!index.isValid() || RefuseWhileLoading())
            return;
        CAlarmListLogic::Schedule schedule;
        size_t device = 0, channel = 0;
        // Fills the schedule and tells which device and channel the alarm belongs to; the ticks of
        // every device are then pushed to the tree.
        m_logic.ShowRow(size_t(index.row()), schedule, &device, &channel);
        m_rows->SetOnlyTicked(index.row());
        for (size_t d = 0; d < m_logic.Devices().size(); ++d)
            PushTicks(d);
        // An alarm may have no device to point at, for instance while the tree is still empty; the
        // schedule is shown all the same.
        if (device < m_logic.Devices().size()) {
            QTreeWidgetItem* item = m_tree->topLevelItem(int(device))->child(int(channel));
            m_tree->expandItem(item->parent());
            m_tree->scrollToItem(item);
        }
        ShowSchedule(schedule);
    });
    m_rows->SetRows({});
    // Only the alarm rows are read here, on the UI thread. The device list stays empty until
    // StartLoadIfIdle has run.
    m_logic.Apply({{}, CAlarmListLogic::LoadAlarmRows(m_store)});
    FillRows();
}

CAlarmList::~CAlarmList()
{
    if (m_loader.joinable())
        m_loader.join();  // the shutdown waits for the loading flag first
}

// Returns true when the caller must stop, after telling the user why.
bool CAlarmList::RefuseWhileLoading()
{
    if (m_loading)
        m_notifier.ShowMessage(u"数据加载中，请稍候。");
    return m_loading;
}

void CAlarmList::StartLoadIfIdle()
{
    if (m_loading)
        return;
    // Set before the thread starts, so a second call during the load returns at once. The earlier
    // thread posted its last call before the flag was cleared, so the join below is short; without
    // it, assigning to the joinable m_loader would end the program.
    m_loading = true;
    if (m_loader.joinable())
        m_loader.join();
    try {
        m_loader = std::thread([this] {
            // The loader only reads the store; m_logic is left to the queued call, so it needs no
            // lock.
            AlarmSnapshot snapshot = CAlarmListLogic::LoadSnapshot(m_store);
            QMetaObject::invokeMethod(this, [this, snapshot = std::move(snapshot)]() mutable {
                m_logic.Apply(std::move(snapshot));
                Build();
                // Cleared last, so no action is let in before the tree and rows match the new
                // snapshot.
                m_loading = false;
            }, Qt::QueuedConnection);
        });
    } catch (const std::system_error&) {
        // No queued call will come to clear the flag; leaving it set would block the page for
        // good.
        m_loading = false;
    }
}

void CAlarmList::Build()
{
    // Keeps itemChanged from treating these changes as clicks.
    m_filling = true;
    m_tree->clear();
    const QIcon deviceIcon = style()->standardIcon(QStyle::SP_ComputerIcon);
    const QIcon channelIcon = style()->standardIcon(QStyle::SP_MediaPlay);
    QList<QTreeWidgetItem*> items;
    for (const AlarmTreeDevice& d : m_logic.Devices()) {
        // The item has no owner until addTopLevelItems hands it to the tree, while a channel
        // belongs to its device item from the start.
        auto* item = new QTreeWidgetItem({Q(d.label)});
        item->setIcon(0, deviceIcon);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // The state must be set even though it is unchecked: Qt draws no check box for an item
        // without one.
        item->setCheckState(0, Qt::Unchecked);
        for (const ChannelItemInfo& c : d.channels) {
            auto* child = new QTreeWidgetItem(item, {Q(c.name)});
            child->setIcon(0, channelIcon);
            child->setFlags(child->flags() | Qt::ItemIsUserCheckable);
            child->setCheckState(0, Qt::Unchecked);
        }
        items.push_back(item);
    }
    m_tree->addTopLevelItems(items);
    m_filling = false;
    FillRows();
}

void CAlarmList::FillRows()
{
    std::vector<CTextRowsModel::Row> rows;
    int64_t i = 0;
    // Ids are positions, counted from 0, and each refill starts with no row ticked.
    for (const AlarmRow& r : m_logic.Rows())
        rows.push_back({i++, {r.address, r.port, r.channelName}, false});
    m_rows->SetRows(std::move(rows));
}

void CAlarmList::PushTicks(size_t device)
{
    QTreeWidgetItem* item = m_tree->topLevelItem(int(device));
    // topLevelItem gives null for a position outside the tree.
    if (item == nullptr)
        return;
    m_filling = true;
    item->setCheckState(0, m_logic.ticks.Device(device) ? Qt::Checked : Qt::Unchecked);
    for (int c = 0; c < item->childCount(); ++c)
        item->child(c)->setCheckState(0, m_logic.ticks.Channel(device, size_t(c)) ? Qt::Checked : Qt::Unchecked);
    m_filling = false;
}

void CAlarmList::ReadSchedule(CAlarmListLogic::Schedule& s) const
{
    for (int t = 0; t < CAlarmListLogic::kTypes; ++t) {
        // Spans are copied as typed, without parsing.
        s.enabled[t] = m_enabled[t]->isChecked();
        s.spans[t] = U16(m_spans[t]->text());
    }
}

void CAlarmList::ShowSchedule(const CAlarmListLogic::Schedule& s)
{
    for (int t = 0; t < CAlarmListLogic::kTypes; ++t) {
        m_enabled[t]->setChecked(s.enabled[t]);
        m_spans[t]->setText(Q(s.spans[t]));
    }
}
