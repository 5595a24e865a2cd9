/*
 * Drives the alarm page as an operator would, over a temporary store with two devices and one
 * alarm. It first presses a trigger while the list is still loading, then waits for the loader and
 * checks the tree, the alarm rows and the way ticks spread. The tree checks depend on that wait,
 * since loading finishes only while the event loop runs.
 */
#include "app/CAlarmList.h"
#include "app/CTextRowsModel.h"
#include "app/config/CConfigStore.h"
#include "app/tests/WidgetTestEnvironment.h"

#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

TEST(AlarmPageWidget, OneLoaderAtATimeAndTheCascadeOnTheOperatorsTicks)
{
    char pattern[] = "/tmp/tw-alarm-XXXXXX";
    const std::filesystem::path dir = ::mkdtemp(pattern);
    {
        CConfigStore store(dir, nullptr, dir / "key");
        for (int n = 0; n < 2; ++n) {
            CSimulatorDeviceObj d;
            d.DeviceIP = u"127.0.1.1";
            d.DevicePort = 37777 + n;
            for (int c = 0; c < 3; ++c)
                d.channels[c] = ChannelInfo{c, 0, 0, u"c"};
            store.AddSimulator(d);
        }
        // The single stored alarm accounts for the one row expected after loading.
        store.SetAlarm(AutoAlarmEntry{1, 2, 9, 0, 2}, true);
        CRecordingNotifier notifier;
        CSimulatorManager* manager = nullptr;
        CAlarmList page(store, notifier, manager);
        page.show();
        page.StartLoadIfIdle();
        page.StartLoadIfIdle();  // the second press starts no second loader
        ASSERT_TRUE(page.Loading());
        QTest::mouseClick(page.findChildren<QPushButton*>().front(), Qt::LeftButton);  // a trigger
        EXPECT_EQ(notifier.Messages().back(), u"数据加载中，请稍候。");
        // Allows about five seconds; qWait processes events, so the loader's result can reach the
        // page.
        for (int i = 0; i < 500 && page.Loading(); ++i)
            QTest::qWait(10);
        ASSERT_FALSE(page.Loading());
        auto* tree = page.findChild<QTreeWidget*>("alarmTree");
        ASSERT_EQ(tree->topLevelItemCount(), 2);
        EXPECT_EQ(tree->topLevelItem(1)->text(0), QStringLiteral("127.0.1.1:37778"));
        auto* rows = page.findChild<CTextRowsModel*>();
        ASSERT_EQ(rows->rowCount(), 1);

        QTreeWidgetItem* device = tree->topLevelItem(0);
        device->setCheckState(0, Qt::Checked);  // as the operator's click does
        EXPECT_EQ(device->child(2)->checkState(0), Qt::Checked);
        // Clearing one child clears the device too, but must not cascade back down: child 0 keeps
        // its tick.
        device->child(1)->setCheckState(0, Qt::Unchecked);
        EXPECT_EQ(device->checkState(0), Qt::Unchecked);
        EXPECT_EQ(device->child(0)->checkState(0), Qt::Checked);

        // Manual trigger on stopped devices raises nothing.
        QTest::mouseClick(page.findChildren<QPushButton*>().front(), Qt::LeftButton);
        EXPECT_EQ(notifier.Messages().back(), u"未触发任何报警，请检查设备是否已经启动。");
    }
    std::filesystem::remove_all(dir);
}
