#pragma once
// Adds a file source ("更新视频源"): a name, a chosen file and its loading mode.
#include <QDialog>

class CFileChooser;
class QLineEdit;
class QRadioButton;

class CAddAVFile : public QDialog {
    Q_OBJECT
public:
    CAddAVFile(CFileChooser& chooser, QWidget* parent = nullptr);

    QString filePath;
    QString sourceName;
    bool loadIntoMemory = false;

private:
    void accept() override;

    QLineEdit* m_name;
    QLineEdit* m_path;
    QRadioButton* m_fileLoad;
};
