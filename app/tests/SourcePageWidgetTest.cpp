/*
 * Tests the dialog that logs in to a recorder, fetches its channel names and returns the ticked
 * ones. The first tests use a scripted SDK, and one of them holds the worker thread back so that
 * the busy state can be examined. The later ones use the program's own SDK against a simulated
 * device. In both, the fetch ends for the dialog only when the UI thread handles events, so the
 * tests keep the event loop turning until it is no longer busy.
 */
#include "DeviceTestSupport.h"
#include "app/CAddDvrChannels.h"
#include "app/CTextRowsModel.h"
#include "app/QtText.h"
#include "app/console/CZadizuriChannelSdk.h"
#include "app/console/tests/CScriptedChannelSdk.h"
#include "app/tests/WidgetTestEnvironment.h"
#include "sdk/zadizuri/Zadizuri.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// Runs the fetch's work on a thread that waits for the test's word.
struct HeldThread {
    // Start must be followed by Release: destroying a std::thread that was started and not joined
    // ends the whole test program.
    std::mutex mutex;
    std::condition_variable cv;
    bool go = false;
    std::thread thread;
    bool Start(std::function<void()> work)
    {
        thread = std::thread([this, work = std::move(work)] {
            std::unique_lock<std::mutex> lock(mutex);
            // The flag is checked as well as the wake-up, so a Release that comes before this wait
            // is not lost.
            cv.wait(lock, [this] { return go; });
            // The mutex guards only the flag, so it is given up before the work, which may take
            // long.
            lock.unlock();
            work();
        });
        // True tells the dialog that its work has a thread; another test returns false to play the
        // failure.
        return true;
    }
    void Release()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            go = true;
        }
        cv.notify_all();
        // After the join the work has ended, but the dialog can still be busy until the UI thread
        // has handled the result.
        thread.join();
    }
};

void DrainUntil(const std::function<bool()>& done)
{
    // Gives up after at least 5 seconds without failing, so callers check the condition again
    // afterwards.
    for (int i = 0; i < 500 && !done(); ++i)
        QTest::qWait(10);
}

}  // namespace

TEST(AddDvrChannelsWidget, FetchesOnAWorkerAndRefusesToCloseMeanwhile)
{
    CScriptedChannelSdk sdk;
    sdk.names = {"Gate", "Yard", "Hall"};
    CRecordingNotifier notifier;
    std::vector<std::string> logs;
    std::mutex logLock;
    CAddDvrChannels dialog(sdk, notifier, [&](const std::string& l) {
        // The log function may be called from the worker as well as the UI thread, so the list has
        // a lock.
        std::lock_guard<std::mutex> lock(logLock);
        logs.push_back(l);
    }, u"127.0.3.1", u"vezod");
    HeldThread held;
    dialog.SetThreadStarter([&](std::function<void()> work) { return held.Start(std::move(work)); });
    dialog.show();
    EXPECT_EQ(dialog.findChild<QLineEdit*>("port")->text(), QStringLiteral("37777"));
    EXPECT_EQ(dialog.findChild<QLineEdit*>("userName")->text(), QStringLiteral("vezod"));
    EXPECT_EQ(dialog.findChild<QLineEdit*>("password")->echoMode(), QLineEdit::Password);

    QTest::mouseClick(dialog.findChild<QPushButton*>("fetch"), Qt::LeftButton);
    ASSERT_TRUE(dialog.Busy());
    QTest::mouseClick(dialog.findChild<QPushButton*>("fetch"), Qt::LeftButton);  // double press
    // Escape and close are two ways out of a dialog, and both must be refused: each adds one
    // closing message after the one for the double press.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    dialog.close();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(notifier.Messages(), (std::vector<std::u16string>{u"系统正在获取通道列表，请稍后。", u"系统正在获取通道列表，请稍后关闭。",
                                                                 u"系统正在获取通道列表，请稍后关闭。"}));
    held.Release();
    DrainUntil([&] { return !dialog.Busy(); });
    ASSERT_FALSE(dialog.Busy());
    auto* rows = dialog.findChild<CTextRowsModel*>();
    ASSERT_EQ(rows->rowCount(), 3);
    EXPECT_EQ(rows->data(rows->index(1, 1), Qt::DisplayRole).toString(), QStringLiteral("Yard"));
    EXPECT_EQ(dialog.findChild<QPushButton*>("fetch")->text(), QStringLiteral("成功登陆"));

    // Rows 0 and 2 are ticked and row 1 is not, so the last result must be named _2 after its
    // channel, not _1 after its place among the ticked rows.
    rows->setData(rows->index(0, 0), Qt::Checked, Qt::CheckStateRole);
    rows->setData(rows->index(2, 0), Qt::Checked, Qt::CheckStateRole);
    QTest::mouseClick(dialog.findChild<QPushButton*>("add"), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    ASSERT_EQ(dialog.Result().size(), 2u);
    EXPECT_EQ(dialog.Result().rbegin()->second.name, u"127.0.3.1_2");
}

TEST(AddDvrChannelsWidget, AThreadThatCannotStartAndABadPort)
{
    CScriptedChannelSdk sdk;
    CRecordingNotifier notifier;
    CAddDvrChannels dialog(sdk, notifier, {}, u"127.0.3.1", u"vezod");
    dialog.SetThreadStarter([](std::function<void()>) { return false; });
    QTest::mouseClick(dialog.findChild<QPushButton*>("fetch"), Qt::LeftButton);
    EXPECT_FALSE(dialog.Busy());
    EXPECT_EQ(notifier.Messages().back(), u"资源不足，系统忙");
    // Cut down to 16 bits, 65537 would be 1, a valid port, so the range has to be checked on the
    // whole number.
    dialog.findChild<QLineEdit*>("port")->setText(QStringLiteral("65537"));
    QTest::mouseClick(dialog.findChild<QPushButton*>("fetch"), Qt::LeftButton);
    EXPECT_EQ(notifier.Messages().back(), u"端口设置不对");
    // Neither the failed thread nor the bad port may get as far as a login.
    EXPECT_EQ(sdk.logins, 0);
    dialog.reject();  // idle: ends
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

TEST(AddDvrChannelsWidget, AWrongPasswordShowsItsTextFromTheUiThread)
{
    CScriptedChannelSdk sdk;
    sdk.password = "other";
    CRecordingNotifier notifier;
    CAddDvrChannels dialog(sdk, notifier, {}, u"127.0.3.1", u"vezod");
    // No thread starter is set here, so the dialog's own way of starting the fetch is used.
    QTest::mouseClick(dialog.findChild<QPushButton*>("fetch"), Qt::LeftButton);
    DrainUntil([&] { return !dialog.Busy(); });
    EXPECT_EQ(notifier.Messages(), std::vector<std::u16string>{u"密码不正确"});
    EXPECT_EQ(dialog.findChild<QPushButton*>("fetch")->text(), QStringLiteral("获取通道"));
}

namespace {

// The dialog on our SDK (the program's) against a simulated device with an account.
class AddDvrChannelsOnADevice : public DeviceTest {
protected:
    void SetUp() override { ASSERT_EQ(ZdzInit(nullptr, 0), 1); }
    void TearDown() override
    {
        // The device is stopped first, while the SDK is still initialised.
        StopDevice();
        ZdzCleanup();
    }
    // Types the device's address, port and password, presses the fetch button and waits
    // for the fetch to end.
    void Fetch(CAddDvrChannels& dialog, const char* typedPassword)
    {
        dialog.findChild<QLineEdit*>("address")->setText(QString::fromStdString(ip));
        dialog.findChild<QLineEdit*>("port")->setText(QString::number(port));
        dialog.findChild<QLineEdit*>("password")->setText(QString::fromLatin1(typedPassword));
        QTest::mouseClick(dialog.findChild<QPushButton*>("fetch"), Qt::LeftButton);
        // Waits at least 30 seconds, far longer than for the scripted SDK, since a real login and
        // fetch go over loopback.
        for (int i = 0; i < 3000 && dialog.Busy(); ++i)
            QTest::qWait(10);
        ASSERT_FALSE(dialog.Busy());
    }
    CZadizuriChannelSdk sdk;
    CRecordingNotifier notifier;
};

}  // namespace

TEST_F(AddDvrChannelsOnADevice, RowsShowTheDevicesOwnChannelNames)
{
    const struct {
        // A device of 8 channels gives 8 rows, while one of 40 stops at 32, with channel 31 as the
        // last.
        int channels;
        int rows;
        bool perChannel;  // 32 channels or more come one by one, at most 32
    } cases[] = {{8, 8, false}, {40, 32, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channels);
        StartDevice(c.channels, "vezod", "secret");
        CAddDvrChannels dialog(sdk, notifier, {}, u"", u"vezod");
        Fetch(dialog, "secret");
        auto* rows = dialog.findChild<CTextRowsModel*>();
        ASSERT_EQ(rows->rowCount(), c.rows);
        // The first and last rows are enough to show that numbering starts at 0 and that names
        // stay in step with it.
        for (int row : {0, c.rows - 1}) {
            EXPECT_EQ(rows->data(rows->index(row, 0), Qt::DisplayRole).toString(), QString::number(row));
            EXPECT_EQ(rows->data(rows->index(row, 1), Qt::DisplayRole).toString(), QStringLiteral("Channel%1").arg(row));
        }
        EXPECT_EQ(dialog.findChild<QPushButton*>("fetch")->text(), QStringLiteral("成功登陆"));
        dialog.findChild<QCheckBox*>("selectAll")->click();
        QTest::mouseClick(dialog.findChild<QPushButton*>("add"), Qt::LeftButton);
        ASSERT_EQ(dialog.result(), QDialog::Accepted);
        ASSERT_EQ(dialog.Result().size(), size_t(c.rows));
        const FetchedChannel& last = dialog.Result().rbegin()->second;
        // The two ways of fetching name a channel differently: 8 channels end in address_7, while
        // 40 channels end in address:port_31.
        const std::string expected = c.perChannel ? ip + ":" + std::to_string(port) + "_31" : ip + "_7";
        EXPECT_EQ(U16(QString::fromStdString(expected)), last.name);
        EXPECT_EQ(last.channelName, c.perChannel ? u"Channel31" : u"Channel7");
        // The next case starts a device with another channel count, so this one has to go first.
        StopDevice();
    }
    EXPECT_TRUE(notifier.Messages().empty());
}

TEST_F(AddDvrChannelsOnADevice, TheDevicesRefusalOfAWrongPasswordIsShown)
{
    StartDevice(4, "vezod", "secret");
    CAddDvrChannels dialog(sdk, notifier, {}, u"", u"vezod");
    Fetch(dialog, "wrong");
    EXPECT_EQ(notifier.Messages(), std::vector<std::u16string>{u"密码不正确"});
    // A refused login must add no rows and must give the button its first label back, ready for
    // another try.
    EXPECT_EQ(dialog.findChild<CTextRowsModel*>()->rowCount(), 0);
    EXPECT_EQ(dialog.findChild<QPushButton*>("fetch")->text(), QStringLiteral("获取通道"));
}
