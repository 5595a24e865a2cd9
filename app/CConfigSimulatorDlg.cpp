/*
 * Edits one simulated device and its channels, with m_logic holding the working state and the
 * widgets showing it. The upper fields are copied into the logic by ReadFields when channels are
 * added or the form is saved; the channel editor writes each change through at once and redraws
 * the affected row. FillAll, FillRow and FillEditor carry state the other way and block signals,
 * so showing a value is not taken for an edit.
 */
#include "app/CConfigSimulatorDlg.h"

#include "app/QtText.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

QLineEdit* Edit(QWidget* parent, const char* name, bool digits = false)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    // The filter admits digits of any length and also an empty text; range checks are not made
    // here. The validator belongs to the edit and goes with it.
    if (digits)
        e->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), e));
    return e;
}

QLabel* Label(const char16_t* text, QWidget* parent)
{
    return new QLabel(QString::fromUtf16(text), parent);
}

}  // namespace

CConfigSimulatorDlg::CConfigSimulatorDlg(CConfigStore& store, INotifier& notifier,
                                         std::function<void()> reloadAlarmTasks, const SimulatorInfo* edited,
                                         const std::u16string& hostAddress, QWidget* parent)
    : QDialog(parent), m_logic(store, notifier, std::move(reloadAlarmTasks))
{
    setWindowTitle(QStringLiteral("配置模拟器"));
    m_name = Edit(this, "name");
    m_address = Edit(this, "address");
    // Has no digit filter, unlike the last port, so its text can hold other characters and reaches
    // the logic as typed.
    m_firstPort = Edit(this, "firstPort");
    m_lastPort = Edit(this, "lastPort", true);
    m_channelCount = Edit(this, "channelCount", true);
    m_restartMin = Edit(this, "restartMin", true);
    m_restartMax = Edit(this, "restartMax", true);
    m_restartOn = new QCheckBox(QStringLiteral("选中"), this);
    m_userName = Edit(this, "userName");
    m_password = Edit(this, "password");
    m_password->setEchoMode(QLineEdit::Password);
    m_channel = new QComboBox(this);
    m_channel->setObjectName(QStringLiteral("currentChannel"));
    m_source = new QComboBox(this);
    m_source->setObjectName(QStringLiteral("source"));
    m_channelName = Edit(this, "channelName");
    m_filter = new QComboBox(this);
    m_filter->setObjectName(QStringLiteral("filter"));
    // The index equals the number shown, and ChooseFilter is given the index.
    m_filter->addItems({QStringLiteral("0"), QStringLiteral("1")});
    auto* add = new QPushButton(QStringLiteral("添  加"), this);
    add->setObjectName(QStringLiteral("addChannels"));
    auto* save = new QPushButton(QStringLiteral("保存"), this);
    save->setObjectName(QStringLiteral("save"));
    save->setDefault(true);
    auto* remove = new QPushButton(QStringLiteral("删除"), this);
    remove->setObjectName(QStringLiteral("deleteChannels"));
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    // With these off, Enter in a field goes to the default button, save.
    for (QPushButton* b : {add, remove, cancel})
        b->setAutoDefault(false);

    m_list = new QTableWidget(0, 5, this);
    m_list->setObjectName(QStringLiteral("channelList"));
    m_list->setHorizontalHeaderLabels({QStringLiteral("通道ID"), QStringLiteral("通道名称"), QStringLiteral("视频源"),
                                       QStringLiteral("源类型"), QStringLiteral("转换器")});
    const int widths[] = {60, 150, 150, 80, 80};
    for (int c = 0; c < 5; ++c)
        m_list->setColumnWidth(c, widths[c]);
    m_list->verticalHeader()->hide();
    m_list->verticalHeader()->setDefaultSectionSize(22);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Cells can't be typed into; names and sources change through the editor on the right. The
    // check boxes in column 0 still work.
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);

    auto* grid = new QGridLayout;
    // Counts grid rows: ++r in the first widget of a line moves down, and the rest of the line
    // reuses r. The name is in row 0, the address in row 1 and the ports in row 2.
    int r = 0;
    grid->addWidget(Label(u"模拟设备名称：", this), r, 0);
    grid->addWidget(m_name, r, 1, 1, 3);
    grid->addWidget(Label(u"设备 IP：", this), ++r, 0);
    grid->addWidget(m_address, r, 1, 1, 3);
    grid->addWidget(Label(u"端口：", this), ++r, 0);
    grid->addWidget(m_firstPort, r, 1);
    grid->addWidget(Label(u"~", this), r, 2);
    grid->addWidget(m_lastPort, r, 3);
    grid->addWidget(Label(u"用户名：", this), ++r, 0);
    grid->addWidget(m_userName, r, 1);
    grid->addWidget(Label(u"密  码：", this), r, 2);
    grid->addWidget(m_password, r, 3);
    grid->addWidget(Label(u"重启间隔(秒)：", this), ++r, 0);
    grid->addWidget(m_restartMin, r, 1);
    grid->addWidget(Label(u"~", this), r, 2);
    grid->addWidget(m_restartMax, r, 3);
    grid->addWidget(m_restartOn, r, 4);
    grid->addWidget(Label(u"通道数：", this), ++r, 0);
    grid->addWidget(m_channelCount, r, 1);
    grid->addWidget(add, r, 3);

    auto* editor = new QGridLayout;
    editor->addWidget(Label(u"当前通道", this), 0, 0);
    editor->addWidget(m_channel, 0, 1);
    editor->addWidget(Label(u"视频源：", this), 1, 0);
    editor->addWidget(m_source, 1, 1);
    editor->addWidget(Label(u"通道名称：", this), 2, 0);
    editor->addWidget(m_channelName, 2, 1);
    editor->addWidget(Label(u"视频转换器：", this), 3, 0);
    editor->addWidget(m_filter, 3, 1);
    editor->setRowStretch(4, 1);

    auto* middle = new QHBoxLayout;
    middle->addWidget(m_list, 3);
    middle->addLayout(editor, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(save);
    buttons->addWidget(remove);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(middle, 1);
    layout->addLayout(buttons);
    resize(860, 560);

    connect(add, &QPushButton::clicked, this, [this] {
        // AddChannels works from m_logic.fields, so the typed texts must be read first.
        ReadFields();
        m_logic.AddChannels();
        FillAll();
    });
    connect(remove, &QPushButton::clicked, this, [this] {
        m_logic.DeleteTickedChannels();
        FillAll();
    });
    connect(save, &QPushButton::clicked, this, &CConfigSimulatorDlg::OnSave);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_list, &QTableWidget::cellClicked, this, [this](int row, int) {
        // Clicking a row selects it in the logic; the editor then shows that channel, and the row
        // is redrawn from the logic's state.
        m_logic.ClickRow(row);
        FillEditor();
        FillRow(row);
    });
    connect(m_list, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        // itemChanged fires for every column, but only column 0 carries a tick.
        if (item->column() == 0)
            m_logic.SetTicked(item->row(), item->checkState() == Qt::Checked);
    });
    // activated reports only the user's choice, not setCurrentIndex, so FillEditor can set the
    // same box without coming back here. The source and filter boxes rely on this too.
    connect(m_channel, &QComboBox::activated, this, [this](int index) {
        m_logic.ChooseChannel(index);
        FillEditor();
        FillRow(index);
    });
    connect(m_source, &QComboBox::activated, this, [this](int index) {
        m_logic.ChooseSource(index);
        FillRow(m_logic.channelIndex);
    });
    connect(m_filter, &QComboBox::activated, this, [this](int index) {
        m_logic.ChooseFilter(index);
        FillRow(m_logic.channelIndex);
    });
    // textEdited, unlike textChanged, stays silent on setText, so filling in a channel's name
    // doesn't count as editing it.
    connect(m_channelName, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_logic.EditChannelName(U16(text));
        FillRow(m_logic.channelIndex);
    });

    // Init must come before FillAll, which reads the fields, sources and channels it prepares.
    m_logic.Init(edited, hostAddress);
    FillAll();
}

void CConfigSimulatorDlg::FillAll()
{
    const CConfigSimulatorLogic::Fields& f = m_logic.fields;
    // Held until the function returns, since clearing and refilling the boxes and the table would
    // otherwise raise change signals halfway through.
    const QSignalBlocker blockers[] = {QSignalBlocker(m_list), QSignalBlocker(m_channel), QSignalBlocker(m_source),
                                       QSignalBlocker(m_filter), QSignalBlocker(m_channelName)};
    m_name->setText(Q(f.name));
    m_address->setText(Q(f.address));
    m_firstPort->setText(Q(f.firstPort));
    m_lastPort->setText(Q(f.lastPort));
    m_channelCount->setText(Q(f.channelCount));
    m_restartMin->setText(Q(f.restartMin));
    m_restartMax->setText(Q(f.restartMax));
    m_restartOn->setChecked(f.restartOn);
    m_userName->setText(Q(f.userName));
    m_password->setText(Q(f.password));
    m_source->clear();
    // Box positions follow sourceIds, so the index given to ChooseSource is a position in that
    // list. Every id must be present in Sources(), as at() throws for a missing one.
    for (int32_t id : m_logic.sourceIds)
        m_source->addItem(Q(m_logic.Sources().at(id).Name), id);
    m_channel->clear();
    // channelChoices and channels run in parallel, so channels must be at least as long.
    for (size_t i = 0; i < m_logic.channelChoices.size(); ++i)
        m_channel->addItem(Q(m_logic.channelChoices[i]), m_logic.channels[i].id);
    // Surplus rows are dropped and new ones start without items, which FillRow creates; cells
    // already there are reused.
    m_list->setRowCount(int(m_logic.channels.size()));
    for (int row = 0; row < int(m_logic.channels.size()); ++row)
        FillRow(row);
    // Comes last, because a combo box can only select an index that its items already cover.
    FillEditor();
}

void CConfigSimulatorDlg::FillRow(int row)
{
    // Callers pass channelIndex straight in, and it is negative when no channel is current; such a
    // call does nothing.
    if (row < 0 || row >= m_list->rowCount())
        return;
    // Without this, setting the text and tick would raise itemChanged and send the tick back into
    // the logic. It nests inside FillAll's blocker, because each blocker restores the state it
    // found.
    const QSignalBlocker blocker(m_list);
    const std::vector<std::u16string> texts = m_logic.RowTexts(row);
    for (int c = 0; c < int(texts.size()); ++c) {
        QTableWidgetItem* item = m_list->item(row, c);
        if (item == nullptr) {
            item = new QTableWidgetItem;
            // Only column 0 can be ticked, and no cell is editable.
            item->setFlags(c == 0 ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable
                                  : Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            m_list->setItem(row, c, item);
        }
        item->setText(Q(texts[c]));
        // ticked is indexed by row, in step with channels.
        if (c == 0)
            item->setCheckState(m_logic.ticked[row] ? Qt::Checked : Qt::Unchecked);
    }
}

void CConfigSimulatorDlg::FillEditor()
{
    const QSignalBlocker blockers[] = {QSignalBlocker(m_channel), QSignalBlocker(m_source), QSignalBlocker(m_filter),
                                       QSignalBlocker(m_channelName)};
    // An index of -1 leaves a box with nothing selected.
    m_source->setCurrentIndex(m_logic.sourceIndex);
    m_filter->setCurrentIndex(m_logic.filterIndex);
    m_channel->setCurrentIndex(m_logic.channelIndex);
    // With no current channel the name box keeps its text.
    if (m_logic.channelIndex >= 0)
        m_channelName->setText(Q(m_logic.channelName));
    // The source box has its own flag, so it can be disabled while the channel, name and filter
    // boxes stay usable.
    m_source->setEnabled(m_logic.sourceEnabled);
    for (QWidget* w : std::initializer_list<QWidget*>{m_channel, m_channelName, m_filter})
        w->setEnabled(m_logic.editorEnabled);
}

void CConfigSimulatorDlg::ReadFields()
{
    // Texts are taken over unparsed. The channel editor is left out because its handlers have
    // already written its changes to the logic.
    CConfigSimulatorLogic::Fields& f = m_logic.fields;
    f.name = U16(m_name->text());
    f.address = U16(m_address->text());
    f.firstPort = U16(m_firstPort->text());
    f.lastPort = U16(m_lastPort->text());
    f.channelCount = U16(m_channelCount->text());
    f.restartMin = U16(m_restartMin->text());
    f.restartMax = U16(m_restartMax->text());
    f.restartOn = m_restartOn->isChecked();
    f.userName = U16(m_userName->text());
    f.password = U16(m_password->text());
}

void CConfigSimulatorDlg::OnSave()
{
    ReadFields();
    CConfigSimulatorLogic::Field focus = CConfigSimulatorLogic::FIELD_NONE;
    // On failure the dialog stays open and nothing is refilled, so the user's input is kept for
    // correction.
    if (m_logic.Save(&focus)) {
        accept();
        return;
    }
    // Indexed by the Field value that Save sets, so the order must follow that enum. The null
    // entry leaves the focus where it is.
    QLineEdit* fields[] = {nullptr, m_restartMin, m_restartMax, m_firstPort, m_lastPort};
    if (QLineEdit* field = fields[focus]) {
        field->setFocus();
        // Selects the whole text, so typing replaces the rejected value.
        field->selectAll();
    }
}
