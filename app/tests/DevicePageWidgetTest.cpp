/*
 * Tests the device page with a real store in a temporary folder, a fake simulator control and
 * scripted dialogs. Clicks on the page end up as calls recorded by the fakes, while state reports
 * travel the other way, through the page's sink and the event queue into the list. The fixture
 * builds three devices with ids 0 to 2, in row order, for each test.
 */
#include "app/CDeviceListModel.h"
#include "app/CRestartTimer.h"
#include "app/CSimulatorListDlg.h"
#include "app/config/CConfigStore.h"
#include "app/console/tests/CFakeSimulatorControl.h"
#include "app/tests/WidgetTestEnvironment.h"

#include <QCoreApplication>
#include <QPushButton>
#include <QTableView>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <unistd.h>

namespace {

// The page is built on references to the other members, so they are declared before it and must
// outlive it.
struct DevicePageWidget : testing::Test {
    std::filesystem::path dir;
    std::unique_ptr<CConfigStore> store;
    CFakeSimulatorControl manager;
    CRecordingNotifier notifier;
    CScriptedDialogRunner dialogs;
    std::unique_ptr<CSimulatorListDlg> page;

    void SetUp() override
    {
        char pattern[] = "/tmp/tw-page-XXXXXX";
        dir = ::mkdtemp(pattern);
        store = std::make_unique<CConfigStore>(dir, nullptr, dir / "key");
        for (int i = 0; i < 3; ++i) {
            CSimulatorDeviceObj d;
            d.Name = u"dev";
            d.DeviceIP = u"127.0.1." + std::u16string(1, char16_t(u'1' + i));
            d.DevicePort = 37777;
            d.channels[0] = ChannelInfo{0, 0, 0, u"c"};
            // Only the third device, id 2, has restarting enabled; the timer test relies on this.
            d.EnableRestart = i == 2;
            d.RestartIntervalMin = d.RestartIntervalMax = 2592000;  // 30 days
            store->AddSimulator(d);
        }
        page = std::make_unique<CSimulatorListDlg>(manager, *store, notifier, dialogs);
        page->resize(800, 400);
        page->show();
        // The tests send mouse events to positions in the list, so the window must be on screen
        // first.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    }
    // Order matters: the page uses the store, and the store uses the folder, so they go in that
    // sequence.
    void TearDown() override
    {
        page.reset();
        store.reset();
        std::filesystem::remove_all(dir);
    }
    QPushButton* Button(const char* name) { return page->findChild<QPushButton*>(name); }
    // Reads the state column through the model, giving the text the operator would see in that
    // row.
    QString State(int row)
    {
        return page->Model().data(page->Model().index(row, CDeviceListModel::COLUMN_STATE), Qt::DisplayRole).toString();
    }
};

}  // namespace

TEST_F(DevicePageWidget, StartButtonStartsTheTickedRowsAndReportsArriveFromAnyThread)
{
    ASSERT_EQ(page->Model().rowCount(), 3);
    EXPECT_EQ(Button("startButton")->text(), QStringLiteral("启    动"));
    page->Model().setData(page->Model().index(0, 0), Qt::Checked, Qt::CheckStateRole);
    page->Model().setData(page->Model().index(2, 0), Qt::Checked, Qt::CheckStateRole);
    QTest::mouseClick(Button("startButton"), Qt::LeftButton);
    ASSERT_EQ(manager.starts.size(), 1u);
    EXPECT_EQ(manager.starts[0], (std::vector<int32_t>{0, 2}));
    EXPECT_EQ(State(0), QStringLiteral("正在启动..."));

    // Posts from another thread. Joining it before the next check proves that both reports were
    // already sent while the row still showed the old text; processEvents then delivers them on
    // the page's own thread.
    std::thread worker([this] {
        page->StateSink().PostSimulatorState(0, 3);
        page->StateSink().PostSimulatorState(2, 4);
    });
    worker.join();
    EXPECT_EQ(State(0), QStringLiteral("正在启动..."));  // queued, not applied on the worker
    QCoreApplication::processEvents();
    EXPECT_EQ(State(0), QStringLiteral("已经启动"));
    EXPECT_EQ(State(2), QStringLiteral("启动失败"));
}

TEST_F(DevicePageWidget, DoubleClickOpensStatusOrEditAndEnterDoesNothing)
{
    // Device 1 alone is running, so a double click on its row opens the status dialog, while row
    // 0, which is stopped, goes to the edit dialog.
    manager.running = {1};
    manager.statuses[1] = {{0, u"启动成功"}};
    int edits = 0;
    // Takes the place of the real dialog and counts its calls. The pointer must be set, since null
    // would mean a new simulator; false is returned as if the operator had cancelled.
    page->SetConfigDialog([&](const SimulatorInfo* edited) {
        ++edits;
        EXPECT_NE(edited, nullptr);
        return false;
    });
    QTableView* list = page->List();
    const auto center = [&](int row) { return list->visualRect(page->Model().index(row, 1)).center(); };
    // An item view takes a double click only after a press on the same item.
    const auto doubleClick = [&](int row) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, center(row));
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, center(row));
    };
    // Shows that the view did recognise the double click, so a missing dialog could not be blamed
    // on the simulated mouse.
    QSignalSpy clicks(list, &QAbstractItemView::doubleClicked);
    doubleClick(1);
    ASSERT_EQ(clicks.count(), 1);
    ASSERT_EQ(dialogs.ran, std::vector<std::string>{"CSimulatorStatusDlg"});
    doubleClick(0);
    EXPECT_EQ(edits, 1);
    // Row 0 is current and focused, so Enter would open a second edit if it counted as a double
    // click; both totals must stay as they were.
    list->setCurrentIndex(page->Model().index(0, 1));
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_EQ(edits, 1);
    EXPECT_EQ(dialogs.ran.size(), 1u);
}

// Thirty days are 2592000 seconds, or 2592000000 ms, which exceeds the 2147483647 a 32-bit int can
// hold. The wait must therefore be cut into shorter pieces, and what remains has to be positive
// and within kMaxWaitMs.
TEST_F(DevicePageWidget, ARestartPeriodOfThirtyDaysKeepsTheTimerArmed)
{
    page->Model().setData(page->Model().index(2, 0), Qt::Checked, Qt::CheckStateRole);
    QTest::mouseClick(Button("startButton"), Qt::LeftButton);
    auto* timer = page->findChild<CRestartTimer*>();
    ASSERT_NE(timer, nullptr);
    const int remaining = timer->RemainingMs();
    EXPECT_GT(remaining, 0);
    EXPECT_LE(remaining, CRestartTimer::kMaxWaitMs);  // an hour at most: the timer never wraps
}
