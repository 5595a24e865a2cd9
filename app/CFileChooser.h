#pragma once
// The file-open chooser of the source dialogs; tests answer it themselves.
#include <QString>

class QWidget;

class CFileChooser {
public:
    virtual ~CFileChooser() = default;
    // The chosen file's full path, or empty when the operator cancelled.
    virtual QString ChooseFile(QWidget* parent);
};
