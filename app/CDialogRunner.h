#pragma once
// Runs the console's modal dialogs and message boxes. It knows which are open, so the
// shutdown can cancel them; tests replace Run to answer a dialog without a nested loop.
#include <QDialog>
#include <QPointer>
#include <vector>

class CDialogRunner {
public:
    virtual ~CDialogRunner() = default;
    // The dialog's result code (QDialog::Accepted, QDialog::Rejected).
    virtual int Run(QDialog& dialog);
    // Rejects every dialog that Run has open, innermost first.
    void CancelAll();
    bool AnyOpen() const;

private:
    std::vector<QPointer<QDialog>> m_open;
};
