// Three threads use the store while a fourth saves it over and over.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "app/config/QVXML.h"
#include "ConfigFixture.h"

TEST(ConfigStoreConcurrency, ThreeThreadsWhileItSaves)
{
    ConfigFixture f;
    auto store = f.NewStore();
    std::atomic<bool> stop{false};
    std::thread saver([&] {
        for (int i = 0; i < 40; ++i)
            store->Save();
        // Ends the user loops, which otherwise stop after 2000 rounds, so their edits overlap the
        // saves rather than outlast them.
        stop = true;
    });
    std::vector<std::thread> users;
    users.emplace_back([&] {
        for (int i = 0; !stop && i < 2000; ++i) {
            CSimulatorDeviceObj device;
            device.channels[0] = ChannelInfo{0, i % 7, 0, u"c"};
            const int id = store->AddSimulator(device);
            // UpdateSimulator finds the stored device by this id, so it has to be filled in after
            // the add and before the update.
            device.id = id;
            device.Password = u"pw";
            store->UpdateSimulator(device);
            if (i % 3 == 0)
                store->RemoveSimulator(id);
        }
    });
    users.emplace_back([&] {
        for (int i = 0; !stop && i < 2000; ++i) {
            // The flag and the channel share the parity of i, so channels 0 and 2 are enabled and
            // channels 1 and 3 disabled.
            store->SetAlarm(AutoAlarmEntry{i % 5, i % 4, 5, 0, 1 + i % 3}, i % 2 == 0);
            std::map<AlarmKey, CDeviceAlarmObj> alarms;
            store->GetAllAlarms(alarms);
        }
    });
    users.emplace_back([&] {
        for (int i = 0; !stop && i < 2000; ++i) {
            // The path cycles through 26 letters, so from i = 26 on an add is refused as a
            // duplicate unless RemoveSource has freed that path.
            store->AddFileSource(u"s", u"/v/" + XmlString(1, char16_t(u'a' + i % 26)), false);
            std::map<int32_t, CDeviceSourceObj> sources;
            store->GetAllSources(sources);
            CSimulatorDeviceObj record;
            record.id = i % 10;
            store->LoadSimulator(record);
            if (i % 5 == 0)
                store->RemoveSource(i % 26);
        }
    });
    saver.join();
    for (auto& u : users)
        u.join();
    ASSERT_TRUE(store->Save());
    const std::string bytes = ReadBytes(f.DataFile());
    // With all threads joined and a last save done, a null root means the saved bytes are not
    // readable XML.
    EXPECT_NE(LoadXmlFromBuffer(bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data())), nullptr);
}
