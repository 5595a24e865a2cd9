#pragma once
// The notifier on screen: a modal box with an OK button, titled "Tarnwick".
#include "app/manager/INotifier.h"

class CDialogRunner;
class QWidget;

class CMessageBoxNotifier : public INotifier {
public:
    CMessageBoxNotifier(CDialogRunner& runner, QWidget* parent);
    void ShowMessage(const std::u16string& text) override;
    void SetParent(QWidget* parent) { m_parent = parent; }

private:
    CDialogRunner& m_runner;
    QWidget* m_parent;
};
