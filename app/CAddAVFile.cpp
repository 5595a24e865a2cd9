/*
 * Collects a name, a path and a loading mode for one file source. The widgets are private;
 * accept() copies them into the public fields, which the caller reads once the dialog has been
 * accepted. Cancel goes straight to reject and leaves those fields at their initial values.
 */
#include "app/CAddAVFile.h"

#include "app/CFileChooser.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

CAddAVFile::CAddAVFile(CFileChooser& chooser, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("更新视频源"));
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("sourceName"));
    m_path = new QLineEdit(this);
    m_path->setObjectName(QStringLiteral("filePath"));
    // Read-only, so the path can only come from the chooser, while the name stays editable.
    m_path->setReadOnly(true);
    m_path->setAlignment(Qt::AlignCenter);
    auto* open = new QPushButton(QStringLiteral("打开"), this);
    open->setObjectName(QStringLiteral("open"));
    open->setAutoDefault(false);
    auto* memory = new QRadioButton(QStringLiteral("内存加载"), this);
    m_fileLoad = new QRadioButton(QStringLiteral("文件加载"), this);
    // Radio buttons under one parent exclude each other, so this one alone tells the mode:
    // unchecked means memory loading.
    m_fileLoad->setChecked(true);
    auto* ok = new QPushButton(QStringLiteral("确定"), this);
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setAutoDefault(false);

    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral(" 源名字"), this), 0, 0);
    grid->addWidget(m_name, 0, 1, 1, 2);
    grid->addWidget(open, 1, 0);
    grid->addWidget(m_path, 1, 1, 1, 2);
    grid->addWidget(memory, 2, 1);
    grid->addWidget(m_fileLoad, 2, 2);
    grid->addWidget(ok, 3, 1);
    grid->addWidget(cancel, 3, 2);
    setMinimumWidth(420);

    // chooser is captured by reference and must outlive the dialog.
    connect(open, &QPushButton::clicked, this, [this, &chooser] {
        const QString path = chooser.ChooseFile(this);
        if (path.isEmpty())
            return;  // cancelled: both fields as they were
        m_path->setText(path);
        // The path also becomes the name, replacing whatever was typed there before.
        m_name->setText(path);
    });
    connect(ok, &QPushButton::clicked, this, &CAddAVFile::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void CAddAVFile::accept()
{
    filePath = m_path->text();
    sourceName = m_name->text();
    loadIntoMemory = !m_fileLoad->isChecked();
    QDialog::accept();
}
