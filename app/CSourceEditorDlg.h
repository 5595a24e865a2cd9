#pragma once
// Edits one stored source ("添加视频源"): a device source's address and login, or a file
// source's file and loading mode.
#include "app/console/CAVSourceLogic.h"

#include <QDialog>

class CFileChooser;
class QLineEdit;
class QRadioButton;

class CSourceEditorDlg : public QDialog {
    Q_OBJECT
public:
    CSourceEditorDlg(CConfigStore& store, INotifier& notifier, CFileChooser& chooser, int32_t sourceId,
                     QWidget* parent = nullptr);

private:
    void accept() override;

    CSourceEditorLogic m_logic;
    QLineEdit* m_name;
    QLineEdit* m_address;
    QLineEdit* m_port;
    QLineEdit* m_userName;
    QLineEdit* m_password;
    QLineEdit* m_file;
    QRadioButton* m_memory;
    QRadioButton* m_fileLoad;
};
