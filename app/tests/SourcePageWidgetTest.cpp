#include "app/CAddDvrChannels.h"
#include "app/CTextRowsModel.h"
#include "app/console/tests/CScriptedChannelSdk.h"
#include "app/tests/WidgetTestEnvironment.h"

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
    std::mutex mutex;
    std::condition_variable cv;
    bool go = false;
    std::thread thread;
    bool Start(std::function<void()> work)
    {
        thread = std::thread([this, work = std::move(work)] {
            std::unique_lock<std::mutex> lock(mutex);
            cv.wait(lock, [this] { return go; });
            lock.unlock();
            work();
        });
        return true;
    }
    void Release()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            go = true;
        }
        cv.notify_all();
        thread.join();
    }
};

void DrainUntil(const std::function<bool()>& done)
{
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
    dialog.findChild<QLineEdit*>("port")->setText(QStringLiteral("65537"));
    QTest::mouseClick(dialog.findChild<QPushButton*>("fetch"), Qt::LeftButton);
    EXPECT_EQ(notifier.Messages().back(), u"端口设置不对");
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
    QTest::mouseClick(dialog.findChild<QPushButton*>("fetch"), Qt::LeftButton);
    DrainUntil([&] { return !dialog.Busy(); });
    EXPECT_EQ(notifier.Messages(), std::vector<std::u16string>{u"密码不正确"});
    EXPECT_EQ(dialog.findChild<QPushButton*>("fetch")->text(), QStringLiteral("获取通道"));
}
