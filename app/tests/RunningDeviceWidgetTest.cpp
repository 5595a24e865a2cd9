// The source and alarm pages beside a running device: the program's manager, provider and
// devices, the build's recorded file, and a loopback client of the device.
#include "DeviceTestSupport.h"
#include "MediaTestFrames.h"
#include "app/CAVSourceDlg.h"
#include "app/CAlarmList.h"
#include "app/CDialogRunner.h"
#include "app/CFileChooser.h"
#include "app/CTextRowsModel.h"
#include "app/config/CConfigStore.h"
#include "app/console/Utf8Text.h"
#include "app/console/tests/CScriptedChannelSdk.h"
#include "app/manager/CDeviceFactory.h"
#include "app/manager/CLumoraSourceProvider.h"
#include "app/manager/CSimulatorManager.h"
#include "app/manager/testing/CRecordingStateSink.h"
#include "app/tests/WidgetTestEnvironment.h"
#include "protocol/PduHeader.h"
#include "testkit/DeviceViewer.h"
#include "tools/ByteOrder.h"
#include "tools/OSTimer.h"

#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <unistd.h>

namespace {

// Sets up one stored device with two channels, both fed from the same file source, and leaves it
// stopped. A test that needs it running calls StartTheDevice itself, so behaviour before the start
// can be checked as well.
class PagesBesideARunningDevice : public testing::Test {
protected:
    static constexpr int kChannels = 2;

    void SetUp() override
    {
        char pattern[] = "/tmp/tw-running-XXXXXX";
        // mkdtemp writes the chosen name over the X characters, so the pattern has to be a
        // writable array.
        dir = ::mkdtemp(pattern);
        store = std::make_unique<CConfigStore>(dir, nullptr, dir / "key");
        manager = std::make_unique<CSimulatorManager>(
            CSimulatorManager::Services{*store, provider, factory, sink, notifier, timers, dir});
        ip = NextTestAddress();
        port = FreePort(ip);
        ASSERT_NE(port, 0);
        // The store gives the source its id, which both channels below refer to; the source must
        // therefore be added first.
        const int source = store->AddFileSource(u"sample", Utf8ToU16(TW_SAMPLE_RECORDING), false);
        CSimulatorDeviceObj record;
        record.Name = u"d";
        record.DeviceIP = Utf8ToU16(ip);
        record.DevicePort = port;
        for (int c = 0; c < kChannels; ++c)
            record.channels[c] = ChannelInfo{c, source, c, u"通道" + std::u16string(1, char16_t(u'0' + c))};
        // The id from the store goes into the record before it is copied, since starting and
        // waiting both go by simulator.id.
        record.id = store->AddSimulator(record);
        simulator = record;
    }
    void TearDown() override
    {
        // The manager is shut down and destroyed before the store it was given, and the folder
        // goes last, when neither uses it.
        manager->Shutdown();
        manager.reset();
        store.reset();
        std::filesystem::remove_all(dir);
    }
    void StartTheDevice()
    {
        ASSERT_EQ(manager->StartSimulators({{simulator.id, simulator}}), 1);
        // A return of 1 from the start call is not enough: the sink must also report for this
        // device before a client connects.
        ASSERT_TRUE(sink.WaitFor(simulator.id, 3));
        ASSERT_TRUE(manager->IsSimulatorRunning(simulator.id));
    }

    std::filesystem::path dir;
    std::unique_ptr<CConfigStore> store;
    CLumoraSourceProvider provider;
    CDeviceFactory factory;
    CRecordingStateSink sink;
    CRecordingNotifier notifier;
    COSTimerService timers{COSTimerService::Mode::Stepped};
    std::unique_ptr<CSimulatorManager> manager;
    SimulatorInfo simulator;
    std::string ip;
    int port = 0;
};

}  // namespace

TEST_F(PagesBesideARunningDevice, DeletingTheSourceADeviceUsesLeavesTheDeviceStreaming)
{
    StartTheDevice();
    DeviceViewer viewer;
    ASSERT_TRUE(viewer.Open(ip, port, 1));
    // Frames must arrive before the deletion, or the later read could not show that the stream
    // went on.
    ASSERT_EQ(ReadWholeFrames(viewer.sub, 5).size(), 5u);

    CScriptedDialogRunner dialogs;
    CFileChooser files;
    CScriptedChannelSdk sdk;
    // The page works on the same store as the manager, so the deletion removes the very record the
    // device was started from.
    CAVSourceDlg page(CAVSourceDlg::Services{*store, notifier, dialogs, files, sdk, {}, u"vezod"});
    auto* rows = page.findChild<CTextRowsModel*>();
    ASSERT_EQ(rows->rowCount(), 1);
    rows->setData(rows->index(0, 0), Qt::Checked, Qt::CheckStateRole);
    QTest::mouseClick(page.findChild<QPushButton*>("deleteSource"), Qt::LeftButton);
    EXPECT_EQ(rows->rowCount(), 0);
    std::map<int32_t, AVSourceInfo> sources;
    store->GetSourceInfoList(sources);
    EXPECT_TRUE(sources.empty());

    // The running device keeps what it was given: a second more of video.
    EXPECT_TRUE(manager->IsSimulatorRunning(simulator.id));
    // Read on the connection opened before the deletion, so a device that had restarted would fail
    // here.
    EXPECT_EQ(ReadWholeFrames(viewer.sub, 25).size(), 25u);
    EXPECT_TRUE(notifier.Messages().empty());
}

TEST_F(PagesBesideARunningDevice, ATriggerRaisesNothingOnAStoppedDeviceAndTogglesOnASubscribedRunningOne)
{
    CSimulatorManager* published = manager.get();
    CAlarmList page(*store, notifier, published);
    page.StartLoadIfIdle();
    // Loading ends while events are handled, so the loop waits with qWait, for at least 5 seconds
    // before it gives up.
    for (int i = 0; i < 500 && page.Loading(); ++i)
        QTest::qWait(10);
    ASSERT_FALSE(page.Loading());
    auto* tree = page.findChild<QTreeWidget*>("alarmTree");
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    tree->topLevelItem(0)->child(1)->setCheckState(0, Qt::Checked);  // channel 1, as the operator ticks it
    QPushButton* motion = nullptr;
    // The button is looked up by its label, so a changed label fails the null check below.
    for (auto* button : page.findChildren<QPushButton*>())
        if (button->text() == QStringLiteral("移动侦测"))
            motion = button;
    ASSERT_NE(motion, nullptr);

    // Pressed before the device starts, so the ticked channel alone must not be enough to raise an
    // alarm.
    QTest::mouseClick(motion, Qt::LeftButton);
    EXPECT_EQ(notifier.Messages().back(), u"未触发任何报警，请检查设备是否已经启动。");

    StartTheDevice();
    DeviceClient client;
    ASSERT_TRUE(client.Connect(ip, port));
    ASSERT_FALSE(client.Login().empty());
    constexpr int kMotion = 2;
    // The client must subscribe before the presses, as the reports read below are those sent to a
    // subscriber.
    ASSERT_FALSE(client.SubscribeAlarm(kMotion, 2).empty());
    // The mask has one bit per channel: channel 1 is 1 << 1 = 0x2. The second press clears that
    // bit, which leaves 0.
    for (const uint32_t mask : {0x2u, 0x0u}) {  // channel 1 on, then off again
        QTest::mouseClick(motion, Qt::LeftButton);
        EXPECT_EQ(notifier.Messages().back(), u"报警已触发。");
        const Bytes report = client.ReadUntil(PDU_CMD_ALARM_REPLY);
        // The report is the header and one 32-bit mask, hence the 4 bytes.
        ASSERT_EQ(report.size(), size_t(PduHeader::kSize + 4)) << mask;
        EXPECT_EQ(report[PduHeader::kSubParamOffset], kMotion);
        EXPECT_EQ(getU32(report.data() + PduHeader::kSize), mask);
    }
}
