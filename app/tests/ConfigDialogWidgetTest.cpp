/*
 * Checks that the simulator dialog separates changes made by code from those made by the operator.
 * It creates a new simulator, adds channels, and compares the dialog's logic with its controls
 * after each kind of change. A last step tries to save a port out of range.
 */
#include "app/CConfigSimulatorDlg.h"
#include "app/config/CConfigStore.h"
#include "app/tests/WidgetTestEnvironment.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

TEST(ConfigDialogWidget, ProgrammaticChangesApplyNothingAndOperatorChoicesApply)
{
    char pattern[] = "/tmp/tw-cfgw-XXXXXX";
    const std::filesystem::path dir = ::mkdtemp(pattern);
    {
        CConfigStore store(dir, nullptr, dir / "key");
        const int a = store.AddFileSource(u"a", u"/a.qvav", false);
        const int b = store.AddFileSource(u"b", u"/b.qvav", false);
        CRecordingNotifier notifier;
        // The null pointer means there is no simulator to edit, so the dialog starts a new one.
        CConfigSimulatorDlg dialog(store, notifier, {}, nullptr, u"127.0.1.1");
        dialog.show();
        QTest::mouseClick(dialog.findChild<QPushButton*>("addChannels"), Qt::LeftButton);
        auto* list = dialog.findChild<QTableWidget*>("channelList");
        ASSERT_EQ(list->rowCount(), 8);
        EXPECT_EQ(list->item(7, 1)->text(), QStringLiteral("通道7"));

        auto* source = dialog.findChild<QComboBox*>("source");
        auto* name = dialog.findChild<QLineEdit*>("channelName");
        // Code that changes the controls applies nothing.
        source->setCurrentIndex(1);
        name->setText(QStringLiteral("from code"));
        // The combo box now stands on the second source, yet channel 0 still holds the first one.
        EXPECT_EQ(dialog.Logic().channels[0].avsourceID, a);
        EXPECT_EQ(dialog.Logic().channels[0].name, u"通道0");

        // The operator's row click, choice and typing do.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(2, 1)).center());
        EXPECT_TRUE(source->isEnabled());
        // Qt sends activated only for a user's choice, while setCurrentIndex does not, so emitting
        // it stands for picking source b.
        emit source->activated(1);
        EXPECT_EQ(dialog.Logic().channels[2].avsourceID, b);
        EXPECT_EQ(list->item(2, 2)->text(), QStringLiteral("b"));
        name->setFocus();
        // The row click loaded "通道2" into the editor, so the typed x is appended, giving "通道2x" in
        // both logic and list.
        QTest::keyClicks(name, QStringLiteral("x"));
        EXPECT_EQ(dialog.Logic().channels[2].name, u"通道2x");
        EXPECT_EQ(list->item(2, 1)->text(), QStringLiteral("通道2x"));
        EXPECT_EQ(dialog.findChild<QLineEdit*>("password")->echoMode(), QLineEdit::Password);

        // One above the highest port, 65535. Saving must report it and leave the dialog open, with
        // its result still 0.
        dialog.findChild<QLineEdit*>("firstPort")->setText(QStringLiteral("65536"));
        QTest::mouseClick(dialog.findChild<QPushButton*>("save"), Qt::LeftButton);
        EXPECT_EQ(notifier.Messages().back(), u"端口设置不对");
        EXPECT_EQ(dialog.result(), 0);
    }
    std::filesystem::remove_all(dir);
}
