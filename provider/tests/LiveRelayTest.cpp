// End to end: live sources of a device B feed the channels of a device A, through
// liblumora.so and libzadizuri.so as the program uses them.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <mutex>

#include "SdkTestSupport.h"
#include "device/media/CChannel.h"
#include "protocol/PduHeader.h"
#include "protocol/messages/CRepRealPlayData.h"
#include "protocol/messages/CReqKeeplive.h"
#include "protocol/messages/CReqRealPlay.h"
#include "provider/Lumora.h"
#include "tools/ByteOrder.h"

namespace {

// The manager's part: on a lost device, unregister and free its sources, on the SDK's
// thread, as the application does.
struct Manager {
    // Guards the three fields below, since OnLost runs on another thread than the test that reads
    // them.
    std::mutex lock;
    // Owns both halves of each pair: whoever erases an entry also deletes the source and its
    // record.
    std::vector<std::pair<CLiveStreamSource*, LoginDeviceInfor*>> sources;
    std::vector<std::pair<std::string, int>> calls;
    std::thread::id callbackThread;

    // Holds the lock for the whole walk, so another thread sees either none of the loss or all of
    // it. Each matching source is unregistered before it is deleted, which keeps the registry from
    // pointing at freed memory, and its record goes last because the match reads the address from
    // it.
    static void OnLost(const char* ip, int port)
    {
        Manager& m = Instance();
        std::lock_guard<std::mutex> guard(m.lock);
        m.calls.emplace_back(ip, port);
        m.callbackThread = std::this_thread::get_id();
        for (auto it = m.sources.begin(); it != m.sources.end();) {
            if (it->second->DeviceIP == ip && it->second->DevicePort == port) {
                DEVICE_UnRegisterDeviceSource(it->first);
                delete it->first;
                delete it->second;
                // erase returns the next element; incrementing the erased iterator instead would
                // be undefined.
                it = m.sources.erase(it);
            } else {
                ++it;
            }
        }
    }
    // The callback is a plain function without a context argument, so it finds its state through
    // this one instance. It outlives each test, which is why TearDown has to empty it.
    static Manager& Instance()
    {
        static Manager m;
        return m;
    }
    // Takes the same lock as OnLost, so a count of 1 is seen only after that call has freed its
    // sources. The loss test can therefore check the list as soon as the count changes.
    size_t Calls()
    {
        std::lock_guard<std::mutex> guard(lock);
        return calls.size();
    }
};

// A viewer of device A: logged in, one sub-connection per channel, real-play on them.
struct Viewer {
    // The order matters: the main login yields the session, each sub-connection joins that
    // session, and only then is the play request sent, when every requested channel has a
    // connection to carry its media. Sub-connections are stored by position in `channels`, and
    // Next takes that position rather than a channel number.
    Viewer(const RunningDevice& device, std::vector<int> channels)
    {
        EXPECT_TRUE(main.Connect(device.ip, device.port));
        Bytes reply = main.Login();
        session = DeviceClient::SessionOf(reply);
        CReqRealPlay play;
        for (int c : channels) {
            subs.push_back(std::make_unique<DeviceClient>());
            EXPECT_TRUE(subs.back()->Connect(device.ip, device.port));
            EXPECT_FALSE(subs.back()->SubLogin(session, c + 1).empty()); // sub id c + 1
            play.channelMap[c] = 1;
        }
        EXPECT_TRUE(main.Send(play));
    }
    // The next `size` bytes of media on sub-connection i, joined from its chunks.
    Frame Next(size_t i, size_t size)
    {
        // A frame can arrive in several chunks, so chunks are joined until enough bytes are there,
        // and any surplus stays in `pending` for the next call. Nothing marks where a frame ends
        // here: the caller must ask for the sizes in the order they were fed, or all later reads
        // on that connection are shifted.
        while (pending[i].size() < size) {
            auto m = subs[i]->ReadUntil(PDU_CMD_REALPLAY_DATA, 256);
            // An empty message means nothing more came; the caller gets an empty frame and the
            // bytes collected so far stay pending.
            if (m.empty())
                return {};
            // The first 32 bytes of each message precede the media and are dropped, or they would
            // end up inside the joined frame.
            pending[i].insert(pending[i].end(), m.begin() + 32, m.end());
        }
        Frame out(pending[i].begin(), pending[i].begin() + long(size));
        pending[i].erase(pending[i].begin(), pending[i].begin() + long(size));
        return out;
    }
    DeviceClient main;
    std::vector<std::unique_ptr<DeviceClient>> subs;
    std::map<size_t, Frame> pending;
    uint32_t session = 0;
};

// A relayed frame is the fed one but for what the devices and the filter rewrite.
Frame Masked(Frame f, bool retimed)
{
    // The size test comes first because it protects both the comparison and the writes up to byte
    // 23. A frame without the magic is returned whole and so must match in every byte.
    if (f.size() >= 24 && std::memcmp(f.data(), "QVAV", 4) == 0) {
        // Bytes 8 to 11 hold the frame number. The checksum in byte 23 covers them, so it has to
        // be masked as well.
        std::memset(f.data() + 8, 0, 4);
        f[23] = 0;
        // Re-timing leaves frames of 1024000 bytes or more unstamped, so their recorded time must
        // still match the one fed in.
        if (retimed && f.size() < 1024000)
            std::memset(f.data() + 16, 0, 4);
    }
    return f;
}

// Gives every test a freshly initialised SDK with Manager as the listener for lost devices.
// Sources made by Register belong to Manager, and devices made by NewDevice belong to the fixture,
// so a test may return early without freeing either.
class LiveRelayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(DEVICE_IniNetSDK(), 1);
        DEVICE_RegisterUserDisConnect(&Manager::OnLost);
    }
    void TearDown() override
    {
        // Empties the registry while the sources are still alive; deleting them first would leave
        // it walking freed objects.
        DEVICE_ClearSrouce();
        Manager& m = Manager::Instance();
        std::lock_guard<std::mutex> guard(m.lock);
        for (auto& [source, record] : m.sources) {
            delete source;
            delete record;
        }
        m.sources.clear();
        // Manager lasts beyond this test, and a call left here would upset the counts the next one
        // checks.
        m.calls.clear();
        DEVICE_RegisterUserDisConnect(nullptr);
        devices_.clear(); // after their channels were detached
        ZdzCleanup();
    }
    // The returned reference stays valid when more devices are added: the vector may move its
    // pointers, but not the devices they own.
    RunningDevice& NewDevice(int channels, const std::string& user = "", const std::string& password = "")
    {
        devices_.push_back(std::make_unique<RunningDevice>(channels, user, password));
        return *devices_.back();
    }
    std::vector<std::unique_ptr<RunningDevice>> devices_;
    // A registered live source of `device`'s channel; null when registration failed.
    CLiveStreamSource* Register(const RunningDevice& device, int channel, const std::string& user = "admin",
                                const std::string& password = "secret", const std::string& ipSuffix = "")
    {
        auto* record = new LoginDeviceInfor;
        record->DeviceIP = device.ip + ipSuffix;
        record->DevicePort = uint16_t(device.port);
        record->UserName = user;
        record->Password = password;
        record->ChannelID = channel;
        auto* source = new CLiveStreamSource;
        // Ownership passes to Manager only after success; on failure both objects are freed here
        // and the caller gets null.
        if (DEVICE_RegisterDeviceSource(record, source) != 1) {
            delete source;
            delete record;
            return nullptr;
        }
        Manager& m = Manager::Instance();
        std::lock_guard<std::mutex> guard(m.lock);
        m.sources.emplace_back(source, record);
        return source;
    }
    // Stops one source the orderly way: unregister, log out, then free source and record. A
    // pointer that Manager no longer holds is ignored.
    void Forget(CLiveStreamSource* source)
    {
        Manager& m = Manager::Instance();
        std::lock_guard<std::mutex> guard(m.lock);
        for (auto it = m.sources.begin(); it != m.sources.end(); ++it) {
            if (it->first == source) {
                DEVICE_UnRegisterDeviceSource(source);
                source->LoginOut();
                delete it->first;
                delete it->second;
                m.sources.erase(it);
                return;
            }
        }
    }
    // The number of users logged in at the device, which shows from the outside how many logins
    // its sources really share.
    static size_t Users(const RunningDevice& device) { return device.device->DataCenter()->GetCounts().users; }
};

} // namespace

TEST_F(LiveRelayTest, RelaysEveryFrameOfTwoChannelsAndSurvivesTheLossOfItsDevice)
{
    RunningDevice& b = NewDevice(4, "admin", "secret");
    RunningDevice& a = NewDevice(4);
    CLiveStreamSource* s0 = Register(b, 0);
    CLiveStreamSource* s1 = Register(b, 1);
    ASSERT_TRUE(s0 && s1);
    EXPECT_EQ(Users(b), 1u); // one login serves both
    ASSERT_EQ(DEVICE_AddStreamReceive(s0, a.device->Channels[0], 0), 1);
    // The last argument picks the receiver group: frames for key 0 keep their recorded time, those
    // for key 1 are stamped anew. Only channel 1 is therefore compared with the time masked.
    ASSERT_EQ(DEVICE_AddStreamReceive(s1, a.device->Channels[1], 1), 1);
    Viewer viewer(a, {0, 1});
    // Both hops must be subscribed before the first Feed, the viewer at A and the live sources at
    // B. A frame fed earlier would be missing, and every later read would be out of step.
    ASSERT_TRUE(a.WaitSubscribers(0, 1) && a.WaitSubscribers(1, 1));
    ASSERT_TRUE(b.WaitSubscribers(0, 1) && b.WaitSubscribers(1, 1));

    // The sizes lie at 30720, one byte above it and at its double, with small frames between them
    // to show that order is kept. The 999 bytes of 0x5A have no QVAV header, so nothing in them is
    // masked.
    const std::vector<Frame> fed = {
        MakeFrame(0xFD, 100, 1),   MakeFrame(0xFC, 30720, 2), MakeFrame(0xFC, 60, 3),
        MakeFrame(0xFC, 30721, 4), MakeFrame(0xFD, 61440, 5), MakeFrame(0xFC, 70, 6),
        MakeFrame(0xFD, 1000000, 7), Frame(999, 0x5A),        MakeFrame(0xFC, 80, 8),
    };
    for (const Frame& f : fed) {
        b.Feed(0, f);
        b.Feed(1, f);
        std::this_thread::sleep_for(std::chrono::milliseconds(40)); // 25 fps
    }
    for (size_t channel = 0; channel < 2; ++channel) {
        for (size_t i = 0; i < fed.size(); ++i) {
            SCOPED_TRACE("channel " + std::to_string(channel) + " frame " + std::to_string(i));
            Frame got = viewer.Next(channel, fed[i].size());
            // Stops at the first short read, since the frames after it could no longer be lined
            // up.
            ASSERT_EQ(got.size(), fed[i].size());
            EXPECT_EQ(Masked(got, channel == 1), Masked(fed[i], channel == 1));
        }
    }

    // B goes away: one callback, which frees both sources; A keeps serving.
    const std::string bIp = b.ip;
    const int bPort = b.port;
    b.Stop();
    ASSERT_TRUE(WaitUntil([] { return Manager::Instance().Calls() == 1; }));
    // Two sources were lost with one login. The pause leaves time for a second callback to show up
    // before the count is checked again.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    {
        Manager& m = Manager::Instance();
        std::lock_guard<std::mutex> guard(m.lock);
        ASSERT_EQ(m.calls.size(), 1u);
        EXPECT_EQ(m.calls[0], std::make_pair(bIp, bPort));
        EXPECT_TRUE(m.sources.empty());
        // Shows that the loss is reported from a thread of the SDK, which is why Manager needs its
        // lock.
        EXPECT_NE(m.callbackThread, std::this_thread::get_id());
    }
    CReqKeeplive keepAlive;
    // Uses the viewer's main connection to A, which must not suffer from the loss of B.
    ASSERT_TRUE(viewer.main.Send(keepAlive));
    EXPECT_FALSE(viewer.main.ReadUntil(PDU_CMD_KEEPALIVE_REPLY, 256).empty());

    // B back on the same address: a new registration logs in.
    b.device = std::make_unique<CDevice>(4);
    b.device->SetAccount("admin", "secret");
    ASSERT_EQ(b.device->Init(), 0);
    // An IP address is plain ASCII, so widening it character by character gives the right UTF-16
    // text.
    std::u16string wide(bIp.begin(), bIp.end());
    ASSERT_EQ(b.device->Start(bPort, wide.c_str()), 1);
    EXPECT_NE(Register(b, 0), nullptr);
}

TEST_F(LiveRelayTest, SourcesShareTheirDevicesLoginUntilTheFirstLogsOut)
{
    RunningDevice& b = NewDevice(4, "admin", "secret");
    RunningDevice& a = NewDevice(4);
    CLiveStreamSource* first = Register(b, 2);
    CLiveStreamSource* second = Register(b, 2); // the same channel twice
    CLiveStreamSource* other = Register(b, 3);
    ASSERT_TRUE(first && second && other);
    EXPECT_EQ(Users(b), 1u);
    DEVICE_AddStreamReceive(first, a.device->Channels[0], 0);
    DEVICE_AddStreamReceive(second, a.device->Channels[1], 0);
    DEVICE_AddStreamReceive(other, a.device->Channels[2], 0);
    Viewer viewer(a, {0, 1, 2});
    ASSERT_TRUE(a.WaitSubscribers(2, 1) && b.WaitSubscribers(2, 1) && b.WaitSubscribers(3, 1));
    // Fed once to channel 2, this frame must come out on two of A's channels, because both `first`
    // and `second` play it.
    b.Feed(2, MakeFrame(0xFD, 500, 1));
    b.Feed(3, MakeFrame(0xFD, 600, 2));
    EXPECT_EQ(viewer.Next(0, 500).size(), 500u); // both sources of one channel stream
    EXPECT_EQ(viewer.Next(1, 500).size(), 500u);
    EXPECT_EQ(viewer.Next(2, 600).size(), 600u);

    // Stopping one source leaves the others.
    Forget(first); // the first LoginOut ends the shared login
    // The device notices the logout on its own threads, so the count is polled rather than read
    // once.
    EXPECT_TRUE(WaitUntil([&] { return Users(b) == 0; }));
    Forget(second); // finds no entry: only forgets
    Forget(other);

    // A trailing blank is another device to the table: a second login.
    CLiveStreamSource* plain = Register(b, 0);
    // The table compares addresses byte by byte, so the entry of `plain` does not match and the
    // device ends up with two users.
    CLiveStreamSource* blank = Register(b, 0, "admin", "secret", " ");
    ASSERT_TRUE(plain && blank);
    EXPECT_TRUE(WaitUntil([&] { return Users(b) == 2; }));
}

TEST_F(LiveRelayTest, LargeDevicesRelayChannelZeroAndSeventeen)
{
    RunningDevice& b = NewDevice(20, "admin", "secret");
    RunningDevice& a = NewDevice(2);
    CLiveStreamSource* s0 = Register(b, 0);
    CLiveStreamSource* s17 = Register(b, 17);
    ASSERT_TRUE(s0 && s17);
    DEVICE_AddStreamReceive(s0, a.device->Channels[0], 0);
    // Channel numbers of the two devices are independent: B's channel 17 feeds A's channel 1.
    DEVICE_AddStreamReceive(s17, a.device->Channels[1], 0);
    Viewer viewer(a, {0, 1});
    ASSERT_TRUE(a.WaitSubscribers(1, 1) && b.WaitSubscribers(0, 1) && b.WaitSubscribers(17, 1));
    Frame zero = MakeFrame(0xFD, 1234, 1), seventeen = MakeFrame(0xFD, 4321, 2);
    b.Feed(0, zero);
    b.Feed(17, seventeen);
    EXPECT_EQ(Masked(viewer.Next(0, zero.size()), false), Masked(zero, false));
    EXPECT_EQ(Masked(viewer.Next(1, seventeen.size()), false), Masked(seventeen, false));
}

TEST_F(LiveRelayTest, LoginsFailAsTheDeviceSays)
{
    RunningDevice& b = NewDevice(4, "admin", "secret");
    struct Row {
        const char* name;
        std::string user, password;
        bool registers;
    } rows[] = {
        {"right account", "admin", "secret", true},
        {"wrong password", "admin", "nope", false},
        {"unknown user", "root", "secret", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CLiveStreamSource* source = Register(b, 0, row.user, row.password);
        EXPECT_EQ(source != nullptr, row.registers);
        // A login is looked up by address and port alone. If this one stayed open, the wrong
        // password in the next row could share it instead of being put to the device.
        if (source)
            Forget(source);
    }
    RunningDevice& gone = NewDevice(1);
    gone.Stop();
    EXPECT_EQ(Register(gone, 0), nullptr); // nothing listening
}

TEST_F(LiveRelayTest, EnginesRefuseMissingChannelsAndRestartWithANewPlay)
{
    RunningDevice& b = NewDevice(4, "admin", "secret");
    RunningDevice& a = NewDevice(1);
    // Channels the device refuses: registered and silent.
    CLiveStreamSource* beyond = Register(b, 4);
    // The device has channels 0 to 3, so 4 and -1 lie just outside either end. Registering them
    // succeeds because the login does.
    CLiveStreamSource* negative = Register(b, -1);
    EXPECT_NE(beyond, nullptr);
    EXPECT_NE(negative, nullptr);

    CLiveStreamSource* source = Register(b, 1);
    ASSERT_NE(source, nullptr);
    DEVICE_AddStreamReceive(source, a.device->Channels[0], 0);
    Viewer viewer(a, {0});
    ASSERT_TRUE(b.WaitSubscribers(1, 1) && a.WaitSubscribers(0, 1));

    // Start while playing changes nothing: each frame arrives once.
    EXPECT_EQ(DEVICE_StartEngine(), 1);
    // The sizes differ by one to expose a doubled play: the channel would then carry the first
    // frame twice, and the second read would return its 300 bytes plus one more instead of the 301
    // expected.
    const Frame first = MakeFrame(0xFD, 300, 1), second = MakeFrame(0xFD, 301, 2);
    b.Feed(1, first);
    b.Feed(1, second);
    EXPECT_EQ(Masked(viewer.Next(0, first.size()), false), Masked(first, false));
    EXPECT_EQ(Masked(viewer.Next(0, second.size()), false), Masked(second, false));

    EXPECT_EQ(DEVICE_StopEngine(), 1);
    // Waits until the old play is gone; otherwise the wait for one subscriber below could be met
    // by it and prove nothing about the restart.
    EXPECT_TRUE(b.WaitSubscribers(1, 0));
    EXPECT_EQ(DEVICE_StartEngine(), 1); // a new play
    ASSERT_TRUE(b.WaitSubscribers(1, 1));
    b.Feed(1, MakeFrame(0xFD, 302, 3));
    EXPECT_EQ(viewer.Next(0, 302).size(), 302u);
}

TEST_F(LiveRelayTest, SourcesStopAndAreFreedWhileFramesFlow)
{
    RunningDevice& b = NewDevice(2, "admin", "secret");
    RunningDevice& a = NewDevice(2);
    Viewer viewer(a, {0, 1});
    std::atomic<bool> feeding{true};
    std::thread feeder([&] {
        // The bound ends the feeder by itself even if the flag were never cleared.
        for (uint32_t i = 0; feeding.load() && i < 5000; ++i) {
            b.Feed(0, MakeFrame(0xFD, 2000, i));
            b.Feed(1, MakeFrame(0xFD, 3000, i));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (int round = 0; round < 10; ++round) {
        CLiveStreamSource* s0 = Register(b, 0);
        CLiveStreamSource* s1 = Register(b, 1);
        ASSERT_TRUE(s0 && s1);
        DEVICE_AddStreamReceive(s0, a.device->Channels[0], 0);
        DEVICE_AddStreamReceive(s1, a.device->Channels[1], 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Freed with its engine still playing: the engine stops its play first.
        DEVICE_RemoveStreamReceive(s1, a.device->Channels[1], 1);
        {
            Manager& m = Manager::Instance();
            std::lock_guard<std::mutex> guard(m.lock);
            for (auto it = m.sources.begin(); it != m.sources.end(); ++it) {
                // Unlike Forget, this neither unregisters nor logs out, so the destructor alone
                // has to stop the engine and leave the registry while frames keep coming.
                if (it->first == s1) {
                    delete it->first;
                    delete it->second;
                    m.sources.erase(it);
                    break;
                }
            }
        }
        DEVICE_RemoveStreamReceive(s0, a.device->Channels[0], 0);
        // Its logout ends the login that s1 shared, so the next round starts with a new one.
        Forget(s0);
    }
    feeding = false;
    feeder.join();
}

TEST_F(LiveRelayTest, TheApplicationHearsOnlyOfLoginsItsSourcesHold)
{
    // The console's own login (not in the table) is lost: no application callback.
    RunningDevice& c = NewDevice(1);
    int error = 0;
    // Logs in at the SDK directly, so the provider's table gets no entry for this handle.
    int32_t own = ZdzLogin(c.ip.c_str(), uint16_t(c.port), "", "", nullptr, &error);
    ASSERT_NE(own, 0);
    c.Stop();
    // The absence of a call can't be waited for, so the loss gets a fixed time to be reported.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Manager::Instance().Calls(), 0u);
    // Logging out a live handle returns 1, as the next test shows; 0 means that the handle is no
    // longer known.
    EXPECT_EQ(ZdzLogout(own), 0); // and the SDK forgot it
}

TEST(LiveRelayInstance, TheProgramAndTheProviderShareOneSdk)
{
    ASSERT_EQ(DEVICE_IniNetSDK(), 1);
    RunningDevice b(1);
    int error = 0;
    // Only the provider was initialised above. This direct call works only if both use the same
    // SDK state.
    int32_t login = ZdzLogin(b.ip.c_str(), uint16_t(b.port), "", "", nullptr, &error);
    EXPECT_NE(login, 0); // initialised through the provider
    EXPECT_EQ(ZdzLogout(login), 1);
    Dl_info info{};
    // dladdr names the module that holds an address, here the one the program's own ZdzInit was
    // bound to.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&ZdzInit), &info), 0);
    EXPECT_NE(std::string(info.dli_fname).find("libzadizuri.so"), std::string::npos) << info.dli_fname;
    // RTLD_NOLOAD yields a handle only if the library is already loaded, so the check can't bring
    // in a second one. It still counts as a reference, hence the dlclose below.
    void* lumora = dlopen(LUMORA_SO_PATH, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lumora, nullptr);
    void* viaLumora = dlsym(lumora, "ZdzInit");
    EXPECT_EQ(viaLumora, reinterpret_cast<void*>(&ZdzInit)); // the dependency's, not a copy
    dlclose(lumora);
    EXPECT_EQ(ZdzCleanup(), 1);
}
