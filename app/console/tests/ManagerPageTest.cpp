// The device page on the real manager (fake provider, real devices on 127.x addresses).
#include "app/config/CConfigStore.h"
#include "app/console/CManagerControl.h"
#include "app/console/CSimulatorListLogic.h"
#include "app/console/tests/CFakeSimulatorControl.h"
#include "app/manager/CSimulatorManager.h"
#include "app/manager/testing/CFakeSourceProvider.h"
#include "app/manager/testing/CRecordingNotifier.h"
#include "app/manager/testing/CRecordingStateSink.h"
#include "app/manager/testing/CTestDeviceFactory.h"
#include "tools/OSTimer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

// Guards the case where the stored record shrinks from four channels to one while the device runs:
// the stop must still detach all four receivers.
TEST(ManagerPage, AnEditWhileRunningLeavesNoReceiverAttachedAfterTheStop)
{
    char pattern[] = "/tmp/tw-mgr-XXXXXX";
    const std::filesystem::path dir = ::mkdtemp(pattern);
    {
        CConfigStore store(dir, nullptr, dir / "key");
        const int source = store.AddFileSource(u"clip", u"/data/clip.qvav", false);
        CSimulatorDeviceObj device;
        device.Name = u"d";
        device.DeviceIP = u"127.0.77.1";
        device.DevicePort = 37777;
        // All four channels share one source and alternate filter 0 and 1, so one registered
        // source carries four separate attachments.
        for (int c = 0; c < 4; ++c)
            device.channels[c] = ChannelInfo{c, source, c % 2, u"c"};
        const int id = store.AddSimulator(device);

        CFakeSourceProvider provider;
        CTestDeviceFactory devices;
        CRecordingStateSink sink;
        CRecordingNotifier notifier;
        COSTimerService timers(COSTimerService::Mode::Stepped);
        // Declared after the store, provider and sink it refers to, so it is destroyed before
        // them.
        CSimulatorManager manager({store, provider, devices, sink, notifier, timers, dir});
        CManagerControl control;
        control.SetManager(&manager);
        CRecordingDeviceView view;
        int64_t now = 0;
        CRestartSchedule schedule([&now] { return now; });
        CRestartRandom random;
        CSimulatorListLogic page(control, store, notifier, view, schedule, random);

        page.Refresh();
        ASSERT_EQ(page.OnDoubleClick(id), CSimulatorListLogic::DoubleClick::Edit);
        // While the edit dialog is open the device starts (a restart tick, or Start).
        view.Tick({id});
        page.Start();
        // The worker thread attaches the receivers before it posts the state, so the ledger can be
        // counted once this wait ends.
        ASSERT_TRUE(sink.WaitFor(id, 3));
        EXPECT_EQ(provider.Ledger().size(), 4u);
        // The edit saves a device of one channel; the page refreshes from the store.
        CSimulatorDeviceObj edited = device;
        // The same id makes this an update of the stored record; the running manager keeps the
        // copy it was started with.
        edited.id = id;
        edited.channels.erase(1);
        edited.channels.erase(2);
        edited.channels.erase(3);
        store.UpdateSimulator(edited);
        page.Refresh();
        view.Tick({id});
        // The page now knows a single channel, yet the manager takes just the id from it and
        // detaches from its own attachment list.
        page.Stop();
        EXPECT_TRUE(provider.Ledger().empty());  // no freed channel left attached
        EXPECT_TRUE(provider.Errors().empty());
        EXPECT_FALSE(manager.IsSimulatorRunning(id));
        manager.Shutdown();
    }
    // Runs after the inner scope has destroyed the store and the manager, which work on this
    // folder.
    std::filesystem::remove_all(dir);
}
