/*
 * Builds one form for both kinds of source, then loads the source through the logic and fills and
 * enables only the half that applies to its kind. Values travel through m_logic.fields: out to the
 * widgets in the constructor, back from them in accept, where the logic's Save decides whether the
 * dialog may close. The widgets must exist before the fill step, which also disables those of the
 * other kind.
 */
#include "app/CSourceEditorDlg.h"

#include "app/CFileChooser.h"
#include "app/QtText.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

CSourceEditorDlg::CSourceEditorDlg(CConfigStore& store, INotifier& notifier, CFileChooser& chooser,
                                   int32_t sourceId, QWidget* parent)
    : QDialog(parent), m_logic(store, notifier, sourceId)
{
    setWindowTitle(QStringLiteral("添加视频源"));
    auto edit = [this](const char* name) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QString::fromLatin1(name));
        return e;
    };
    m_name = edit("name");
    m_address = edit("address");
    m_port = edit("port");
    m_userName = edit("userName");
    m_password = edit("password");
    m_password->setEchoMode(QLineEdit::Password);
    m_file = edit("file");
    auto* choose = new QPushButton(QStringLiteral("选择"), this);
    // Push buttons in a dialog are auto-default; without this, the button could take Enter from
    // the confirm button.
    choose->setAutoDefault(false);
    m_memory = new QRadioButton(QStringLiteral("内存加载"), this);
    m_fileLoad = new QRadioButton(QStringLiteral("文件加载"), this);
    auto* ok = new QPushButton(QStringLiteral("确  认"), this);
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("取  消"), this);
    cancel->setAutoDefault(false);

    auto* grid = new QGridLayout(this);
    // ++r in a line's first call moves to the next row, and the calls after it reuse r. The grid
    // has four columns, so the name field spans the last three.
    int r = 0;
    grid->addWidget(new QLabel(QStringLiteral("源名称："), this), r, 0);
    grid->addWidget(m_name, r, 1, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("设备地址："), this), ++r, 0);
    grid->addWidget(m_address, r, 1);
    grid->addWidget(new QLabel(QStringLiteral("端口："), this), r, 2);
    grid->addWidget(m_port, r, 3);
    grid->addWidget(new QLabel(QStringLiteral("用户名："), this), ++r, 0);
    grid->addWidget(m_userName, r, 1);
    grid->addWidget(new QLabel(QStringLiteral("密  码："), this), r, 2);
    grid->addWidget(m_password, r, 3);
    grid->addWidget(new QLabel(QStringLiteral("视频文件："), this), ++r, 0);
    grid->addWidget(m_file, r, 1, 1, 2);
    grid->addWidget(choose, r, 3);
    grid->addWidget(new QLabel(QStringLiteral("加载方式："), this), ++r, 0);
    grid->addWidget(m_memory, r, 1);
    grid->addWidget(m_fileLoad, r, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    grid->addLayout(buttons, ++r, 0, 1, 4);
    setMinimumWidth(460);

    // chooser is captured by reference and must outlive the dialog.
    connect(choose, &QPushButton::clicked, this, [this, &chooser] {
        const QString path = chooser.ChooseFile(this);
        // An empty path means the operator cancelled, so the file already named stays.
        if (!path.isEmpty())
            m_file->setText(path);
    });
    connect(ok, &QPushButton::clicked, this, &CSourceEditorDlg::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    m_logic.Load();  // the store saves when it finds the source
    const auto& f = m_logic.fields;
    m_name->setText(Q(f.name));
    // The other kind's fields stay blank here, and for a device source neither loading mode is
    // checked.
    if (m_logic.IsDeviceSource()) {
        m_address->setText(Q(f.address));
        m_userName->setText(Q(f.userName));
        m_password->setText(Q(f.password));
        m_port->setText(Q(f.port));
        for (QWidget* w : std::initializer_list<QWidget*>{m_file, m_memory, m_fileLoad, choose})
            w->setEnabled(false);
    } else {
        m_file->setText(Q(f.filePath));
        (f.loadIntoMemory ? m_memory : m_fileLoad)->setChecked(true);
        for (QWidget* w : std::initializer_list<QWidget*>{m_address, m_userName, m_password, m_port})
            w->setEnabled(false);
    }
}

// Reads back every field, the disabled ones too: for a device source filePath comes back empty and
// loadIntoMemory false, as nothing filled them.
void CSourceEditorDlg::accept()
{
    auto& f = m_logic.fields;
    f.name = U16(m_name->text());
    f.address = U16(m_address->text());
    f.port = U16(m_port->text());
    f.userName = U16(m_userName->text());
    f.password = U16(m_password->text());
    f.filePath = U16(m_file->text());
    f.loadIntoMemory = m_memory->isChecked();
    // A refused save keeps the dialog open with everything as typed.
    if (!m_logic.Save()) {
        m_port->setFocus();
        return;
    }
    QDialog::accept();
}
