/*
 * Stacks the dialogs whose exec is running; reject only ends their loops, and Run pops each entry
 * afterwards.
 */
#include "app/CDialogRunner.h"

int CDialogRunner::Run(QDialog& dialog)
{
    m_open.emplace_back(&dialog);
    const int result = dialog.exec();
    m_open.pop_back();
    return result;
}

void CDialogRunner::CancelAll()
{
    for (auto it = m_open.rbegin(); it != m_open.rend(); ++it) {
        if (*it)
            (*it)->reject();
    }
}

bool CDialogRunner::AnyOpen() const
{
    return !m_open.empty();
}
