/*
 * Drives the main window with key presses, mouse clicks and close requests, then checks the page
 * shown, the signals sent and the messages given. The fixture builds and shows a new window for
 * each test, with three plain widgets as its pages. Two callbacks join the window to the fixture's
 * fields: one reads the starting flag, the other counts alarm reloads, so no device is needed.
 */
#include "app/CTarnwickDlg.h"
#include "app/tests/WidgetTestEnvironment.h"

#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

struct MainWindowFixture : testing::Test {
    CRecordingNotifier notifier;
    CScriptedDialogRunner dialogs;
    CTarnwickDlg window{notifier, dialogs};
    QWidget* devices = new QWidget;
    QWidget* sources = new QWidget;
    QWidget* alarms = new QWidget;
    QListWidget* list = new QListWidget(devices);
    bool starting = false;
    int reloads = 0;

    void SetUp() override
    {
        new QVBoxLayout(devices);
        devices->layout()->addWidget(list);
        list->addItem(QStringLiteral("row"));
        // A current row gives Return something to activate; without it the zero count of
        // itemActivated would prove nothing.
        list->setCurrentRow(0);
        window.SetPages(devices, sources, alarms);
        window.SetStartingQuery([this] { return starting; });
        window.SetAlarmPageReload([this] { ++reloads; });
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    QPushButton* Button(const char* name) { return window.findChild<QPushButton*>(name); }
};

}  // namespace

TEST_F(MainWindowFixture, EnterEscAndF12DoNothingOnTheWindowAndItsPages)
{
    QSignalSpy activated(list, &QListWidget::itemActivated);
    QSignalSpy closing(&window, &CTarnwickDlg::closeRequested);
    // The keys go to the window itself and to a child with the focus, which would see them before
    // the window does.
    for (QWidget* target : {static_cast<QWidget*>(&window), static_cast<QWidget*>(list)}) {
        target->setFocus();
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape, Qt::Key_F12})
            QTest::keyClick(target, key);
    }
    EXPECT_EQ(activated.count(), 0);
    EXPECT_EQ(closing.count(), 0);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.CurrentPage(), devices);
    // Other keys still reach the pages.
    list->addItem(QStringLiteral("second"));
    list->setFocus();
    // Down moves from row 0, current since SetUp, to the row just added.
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(list->currentRow(), 1);
}

TEST_F(MainWindowFixture, ButtonsSwitchPagesAndEveryAlarmPressReloads)
{
    QTest::mouseClick(Button("sourcePageButton"), Qt::LeftButton);
    EXPECT_EQ(window.CurrentPage(), sources);
    QTest::mouseClick(Button("alarmPageButton"), Qt::LeftButton);
    // The alarm page is already shown at this second press, so a count of 2 means that the press
    // reloads, not the page change.
    QTest::mouseClick(Button("alarmPageButton"), Qt::LeftButton);
    EXPECT_EQ(window.CurrentPage(), alarms);
    EXPECT_EQ(reloads, 2);
    QTest::mouseClick(Button("devicePageButton"), Qt::LeftButton);
    EXPECT_EQ(window.CurrentPage(), devices);
    EXPECT_TRUE(Button("devicePageButton")->isChecked());
    EXPECT_EQ(Button("devicePageButton")->text(), QStringLiteral("模拟设备管理"));
    EXPECT_EQ(Button("sourcePageButton")->text(), QStringLiteral("视频源管理"));
    EXPECT_EQ(Button("alarmPageButton")->text(), QStringLiteral("报警管理"));
}

TEST_F(MainWindowFixture, CloseIsRefusedWhileStarting)
{
    QSignalSpy closing(&window, &CTarnwickDlg::closeRequested);
    // The window asks through the query set in SetUp, so changing the field is enough.
    starting = true;
    window.close();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(closing.count(), 0);
    EXPECT_EQ(notifier.Messages(), std::vector<std::u16string>{u"正在启动设备请稍后."});
    starting = false;
    window.close();
    EXPECT_EQ(closing.count(), 1);
    // The window stays up until the shutdown has run.
    EXPECT_TRUE(window.isVisible());
}

TEST_F(MainWindowFixture, AboutRunsTheAboutBox)
{
    window.ShowAbout();
    ASSERT_EQ(dialogs.ran.size(), 1u);
    EXPECT_EQ(dialogs.ran[0], "CAboutDlg");
}
