/*
 * Builds a fixed dialog once in its constructor: icon and text side by side, with an OK button
 * below that accepts and closes it.
 */
#include "app/CAboutDlg.h"

#include "app/QtText.h"
#include "app/console/ConsoleTexts.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
    // Strips the mnemonic mark and the dots, so a text such as "&About..." would give the title
    // "About".
    setWindowTitle(Q(kTextAboutItem).remove(u'&').remove(QStringLiteral("...")));
    auto* icon = new QLabel(this);
    // An application without a window icon gets the style's computer icon, so the label isn't left
    // blank.
    const QIcon programIcon = QApplication::windowIcon().isNull()
                                  ? style()->standardIcon(QStyle::SP_ComputerIcon)
                                  : QApplication::windowIcon();
    icon->setPixmap(programIcon.pixmap(48, 48));
    auto* text = new QLabel(QStringLiteral("<b>Tarnwick</b> %1<br>%2")
                                .arg(QStringLiteral(TW_VERSION),
                                     QStringLiteral("Simulated network video devices")),
                            this);
    auto* row = new QHBoxLayout;
    row->addWidget(icon);
    row->addWidget(text, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(buttons);
    setMinimumWidth(320);
}
