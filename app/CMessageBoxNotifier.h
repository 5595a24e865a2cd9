#pragma once
// The notifier on screen: a modal box with an OK button, titled "Tarnwick".
#include "app/console/INotifier.h"

class CDialogRunner;
class QWidget;

class CMessageBoxNotifier : public INotifier {
public:
    CMessageBoxNotifier(CDialogRunner& runner, QWidget* parent);
    void Notify(std::u16string_view text) override;
    void SetParent(QWidget* parent) { m_parent = parent; }

private:
    CDialogRunner& m_runner;
    QWidget* m_parent;
};
