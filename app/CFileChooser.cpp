/*
 * Asks through Qt's file-open dialog, with no filter or start folder.
 */
#include "app/CFileChooser.h"

#include <QFileDialog>

QString CFileChooser::ChooseFile(QWidget* parent)
{
    return QFileDialog::getOpenFileName(parent);
}
