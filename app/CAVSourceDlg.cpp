/*
 * Shows the configured sources in a table and passes each button press or double-click to m_logic
 * or to a dialog. The table is a copy: what is stored changes first, then RefreshSourceList
 * rebuilds the rows. Dialogs are locals run through m_services.dialogs, and their results are read
 * after Run returns Accepted and before the local goes out of scope.
 */
#include "app/CAVSourceDlg.h"

#include "app/CAddAVFile.h"
#include "app/CDialogRunner.h"
#include "app/CSourceEditorDlg.h"
#include "app/CTextRowsModel.h"
#include "app/ListViewStyle.h"
#include "app/QtText.h"
#include "app/console/LocalHostAddress.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

CAVSourceDlg::CAVSourceDlg(const Services& services, QWidget* parent)
    : QWidget(parent), m_services(services), m_logic(services.store)
{
    auto* addDevice = new QPushButton(QStringLiteral("添加设备源"), this);
    addDevice->setObjectName(QStringLiteral("addDeviceSource"));
    auto* addFile = new QPushButton(QStringLiteral("添加文件源"), this);
    addFile->setObjectName(QStringLiteral("addFileSource"));
    auto* remove = new QPushButton(QStringLiteral("删除源"), this);
    remove->setObjectName(QStringLiteral("deleteSource"));
    for (QPushButton* b : {addDevice, addFile, remove}) {
        b->setAutoDefault(false);
        b->setMinimumWidth(90);
    }
    m_rows = new CTextRowsModel({QStringLiteral("源名称"), QStringLiteral("源类型"), QStringLiteral("设备IP"),
                                 QStringLiteral("设备端口"), QStringLiteral("通道ID"), QStringLiteral("录像文件")},
                                this);
    m_list = new QTableView(this);
    m_list->setObjectName(QStringLiteral("sourceList"));
    m_list->setModel(m_rows);
    StyleListView(m_list, {150, 60, 100, 80, 70, 150});

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(addDevice);
    buttons->addWidget(addFile);
    buttons->addWidget(remove);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(buttons);
    layout->addWidget(m_list, 1);

    connect(addDevice, &QPushButton::clicked, this, &CAVSourceDlg::OnAddDevSource);
    connect(addFile, &QPushButton::clicked, this, &CAVSourceDlg::OnAddFileSource);
    connect(remove, &QPushButton::clicked, this, &CAVSourceDlg::OnDelete);
    connect(m_list, &QAbstractItemView::doubleClicked, this, &CAVSourceDlg::OnDoubleClick);
    RefreshSourceList();
}

void CAVSourceDlg::RefreshSourceList()
{
    std::vector<CTextRowsModel::Row> rows;
    // Each row keeps its source id, which OnDelete and OnDoubleClick read back. Ticks start false,
    // so a refresh also clears what the user had ticked.
    for (SourceRow& r : m_logic.Refresh())
        rows.push_back({r.id, std::move(r.texts), false});
    m_rows->SetRows(std::move(rows));
}

bool CAVSourceDlg::FetchBusy() const
{
    // The pointer is set only while OnAddDevSource is inside Run; at other times the null test
    // answers false.
    return m_fetchDialog != nullptr && m_fetchDialog->Busy();
}

void CAVSourceDlg::OnAddDevSource()
{
    CAddDvrChannels dialog(m_services.sdk, m_services.notifier, m_services.footprint, LocalHostAddress(),
                           m_services.defaultCredential, this);
    m_fetchDialog = &dialog;
    const int result = m_services.dialogs.Run(dialog);
    // Cleared before the early return below, because dialog is a local and the pointer would
    // dangle once the function ends.
    m_fetchDialog = nullptr;
    if (result != QDialog::Accepted)
        return;
    // Login() is the copy taken when the fetch began, so later edits to the address or password
    // boxes don't reach the new sources.
    if (m_logic.AddDeviceSources(dialog.Login(), dialog.Result()))
        RefreshSourceList();
    dialog.ClearResult();
}

void CAVSourceDlg::OnAddFileSource()
{
    CAddAVFile dialog(m_services.files, this);
    if (m_services.dialogs.Run(dialog) != QDialog::Accepted)
        return;
    if (m_logic.AddFileSource(U16(dialog.sourceName), U16(dialog.filePath), dialog.loadIntoMemory))
        RefreshSourceList();
}

void CAVSourceDlg::OnDelete()
{
    std::vector<int32_t> ids;
    // The model holds 64-bit row ids while Delete takes 32-bit ones, hence the cast. With nothing
    // ticked, Delete gets an empty list.
    for (int64_t id : m_rows->TickedIds())
        ids.push_back(int32_t(id));
    m_logic.Delete(ids);
    RefreshSourceList();
}

void CAVSourceDlg::OnDoubleClick(const QModelIndex& index)
{
    if (!index.isValid() || index.row() >= int(m_rows->Rows().size()))
        return;
    // The editor gets the id, not the row position.
    CSourceEditorDlg editor(m_services.store, m_services.notifier, m_services.files,
                            int32_t(m_rows->Rows()[index.row()].id), this);
    if (m_services.dialogs.Run(editor) == QDialog::Accepted)
        RefreshSourceList();
}
