/*
 * Shows a text in a modal box opened through the dialog runner, so ShowMessage blocks until Run
 * returns and CancelAll can close it.
 */
#include "app/CMessageBoxNotifier.h"

#include "app/CDialogRunner.h"
#include "app/QtText.h"
#include "app/console/ConsoleTexts.h"

#include <QMessageBox>

CMessageBoxNotifier::CMessageBoxNotifier(CDialogRunner& runner, QWidget* parent)
    : m_runner(runner), m_parent(parent)
{
}

void CMessageBoxNotifier::ShowMessage(const std::u16string& text)
{
    QMessageBox box(QMessageBox::NoIcon, Q(kTextAppTitle), Q(text), QMessageBox::Ok, m_parent);
    m_runner.Run(box);
}
