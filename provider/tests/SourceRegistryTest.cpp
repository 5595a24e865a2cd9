/*
 * Drives the DEVICE_ functions and the source registry behind them with fake engines, sources and
 * a fake network SDK, which note each call so that order can be compared. Registering logs a
 * source in, which puts it into the registry; walks then start, stop or clear the engines found
 * there. Live sources also share a login per address and port, and a lost login reaches the
 * application's callback through OnSdkDisConnect. Registry, callback and SDK functions are shared
 * by the process, so TearDown resets them. The later tests check which calls may overlap or wait
 * for each other.
 */
#include "provider/CLiveStreamSource.h"
#include "provider/CSourceRegistry.h"
#include "provider/CStreamEngineBase.h"
#include "provider/DeviceFunctions.h"
#include "provider/LoginDeviceInfor.h"
#include "provider/LoginFileInfor.h"
#include "provider/NetSdkSeam.h"
#include "provider/tests/FrameTestSupport.h"
#include "tools/DebugOutput.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace provider_test;

namespace {

// What the fake engines and sources did, in order.
struct CallLog {
    // Needed because the test with three threads logs from more than one of them.
    std::mutex mutex;
    std::vector<std::string> calls;
    void Add(const std::string& call)
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(call);
    }
    // Empties the log as it returns it, so each check sees only the calls made since the one
    // before.
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(calls, {});
    }
};

class FakeEngine : public CStreamEngineBase {
public:
    FakeEngine(std::string name, CallLog* log) : name_(std::move(name)), log_(log) {}
    bool Start(CStreamSource*) override
    {
        log_->Add("start " + name_);
        return true;
    }
    bool Stop() override
    {
        log_->Add("stop " + name_);
        return false; // the walks report 1 whatever engines say
    }

private:
    std::string name_;
    CallLog* log_;
};

// A source whose Login makes a fake engine and registers, as a real one does.
class FakeSource : public CStreamSource {
public:
    FakeSource(std::string name, CallLog* log) : name_(std::move(name)), log_(log) {}
    ~FakeSource() override { ReleaseEngine(); }
    // Refuses a second login with 0 while it has an engine. The engine is made before Insert,
    // because a walk on another thread may reach the source as soon as it is in the registry.
    long Login(LoginInfor* login) override
    {
        if (engine_)
            return 0;
        login_ = login;
        engine_ = std::make_unique<FakeEngine>(name_, log_);
        GetSourceRegistry().Insert(this);
        return 1;
    }
    // Only logs: the engine and the registration stay, which lets a test see a logout separately
    // from a stop.
    bool LoginOut() override
    {
        log_->Add("logout " + name_);
        return true;
    }

private:
    std::string name_;
    CallLog* log_;
};

class SourceRegistryTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The callback goes first, so nothing done during the rest of the cleanup can reach a
        // test's function.
        DEVICE_RegisterUserDisConnect(nullptr);
        DEVICE_ClearSrouce();
        // Takes out the fake SDK, whose static log pointer refers to a member of this fixture.
        SetNetSdkSeam(NetSdkSeam{});
    }
    std::vector<std::string> Lines() { return lines_.Take(); }

    CallLog log_;
    LoginFileInfor record_;
    DebugLines lines_;
};

using Calls = std::vector<std::string>;

TEST_F(SourceRegistryTest, WalksRunFromTheNewestRegistrationToTheOldest)
{
    FakeSource a("a", &log_), b("b", &log_), c("c", &log_);
    for (FakeSource* s : {&a, &b, &c})
        EXPECT_EQ(DEVICE_RegisterDeviceSource(&record_, s), 1);
    EXPECT_EQ(DEVICE_StartEngine(), 1);
    // Registration order was a, b, c. The log also shows that registering a FakeSource does not
    // start its engine.
    EXPECT_EQ(log_.Take(), (Calls{"start c", "start b", "start a"}));
    EXPECT_EQ(DEVICE_StopEngine(), 1);
    EXPECT_EQ(log_.Take(), (Calls{"stop c", "stop b", "stop a"}));

    EXPECT_EQ(DEVICE_UnRegisterDeviceSource(&b), 1);
    EXPECT_EQ(log_.Take(), (Calls{"stop b"})) << "unregistering stops, neither logs out nor frees";
    // The first call took b out, so it isn't found again and nothing is stopped twice.
    EXPECT_EQ(DEVICE_UnRegisterDeviceSource(&b), 0);

    EXPECT_EQ(DEVICE_ClearSrouce(), 1);
    // Clearing makes two passes: all engines stop before the first logout, so none is still
    // playing on a login that ends. The source b is absent because it was unregistered before.
    EXPECT_EQ(log_.Take(), (Calls{"stop c", "stop a", "logout c", "logout a"}));
    EXPECT_EQ(DEVICE_UnRegisterDeviceSource(&a), 0) << "a fresh, empty registry";
    EXPECT_TRUE(GetSourceRegistry().Sources().empty());
    EXPECT_EQ(DEVICE_StartEngine(), 1);
    EXPECT_TRUE(log_.Take().empty());
}

TEST_F(SourceRegistryTest, ASourceNeverRegisteredOrWithoutEngineIsNotUnregistered)
{
    // Never logged in, so it has neither an engine nor a registry entry.
    FakeSource a("a", &log_);
    EXPECT_EQ(DEVICE_UnRegisterDeviceSource(&a), 0);
    EXPECT_EQ(DEVICE_UnRegisterDeviceSource(nullptr), 0);
    EXPECT_EQ(DEVICE_RegisterDeviceSource(&record_, nullptr), 0);
}

TEST_F(SourceRegistryTest, ReceiverFunctionsRefuseANullReceiver)
{
    FakeSource a("a", &log_);
    std::vector<Delivery> deliveries;
    RecordingReceiver r("r", &deliveries);
    EXPECT_EQ(DEVICE_AddStreamReceive(&a, nullptr, 0), 0);
    EXPECT_EQ(DEVICE_RemoveStreamReceive(&a, nullptr, 0), 0);
    // Removing what was never added counts as success; only a null receiver is refused.
    EXPECT_EQ(DEVICE_RemoveStreamReceive(&a, &r, 7), 1) << "a key never used";
    EXPECT_EQ(DEVICE_AddStreamReceive(&a, &r, 1), 1);
    auto bytes = MakeFrameBytes(64);
    CAVFrame frame = FrameOver(bytes);
    a.SendFrame(&frame);
    // One delivery shows that the refused null receiver left nothing behind and that the later add
    // worked.
    EXPECT_EQ(deliveries.size(), 1u);
}

TEST_F(SourceRegistryTest, ADestroyedSourceLeavesTheRegistry)
{
    auto* a = new FakeSource("a", &log_);
    FakeSource b("b", &log_);
    DEVICE_RegisterDeviceSource(&record_, a);
    DEVICE_RegisterDeviceSource(&record_, &b);
    delete a;
    // Throws away what registering and destroying logged, so only the walk below is checked. That
    // walk must reach b without touching the freed source.
    log_.Take();
    DEVICE_StopEngine();
    EXPECT_EQ(log_.Take(), (Calls{"stop b"}));
}

// The live source until a network SDK is plugged in, and with a wrong record.
TEST_F(SourceRegistryTest, LiveLoginFailsCleanlyWithoutSdkOrWithAWrongRecord)
{
    SetNetSdkSeam(NetSdkSeam{}); // a build without a network SDK
    CLiveStreamSource live;
    LoginDeviceInfor device;
    device.DeviceIP = "127.0.0.1";
    device.DevicePort = 37777;
    EXPECT_EQ(DEVICE_RegisterDeviceSource(&device, &live), 0);
    EXPECT_EQ(DEVICE_RegisterDeviceSource(&record_, &live), 0) << "a file record";
    EXPECT_EQ(DEVICE_RegisterDeviceSource(nullptr, &live), 0);
    // One debug line for each of the three refusals.
    EXPECT_EQ(Lines().size(), 3u);
    EXPECT_TRUE(GetSourceRegistry().Sources().empty());
    EXPECT_EQ(GetSourceRegistry().LoginCount(), 0u);
    // Handle 0 means not logged in. LoginOut still reports success in that state, so it may be
    // called after a failed login.
    EXPECT_EQ(live.LoginHandle(), 0);
    EXPECT_TRUE(live.LoginOut());
    EXPECT_EQ(DEVICE_IniNetSDK(), 0);
}

// A network SDK that counts logins and logouts; its engines log to `g_log`.
struct FakeSdk {
    // Starts above zero because a handle of 0 means that the login failed.
    static inline std::atomic<long> nextHandle{100};
    static inline std::vector<std::string> calls;
    // Must be set before the first login, as CreateEngine hands it to each new engine.
    static inline CallLog* log = nullptr;
    static inline SdkDisConnectHook hook = nullptr;

    static NetSdkSeam Seam()
    {
        NetSdkSeam seam;
        // Keeps the hook so that a test can check which function the provider passed, and accepts
        // only a user value of 0.
        seam.Init = [](SdkDisConnectHook h, long user) {
            hook = h;
            return user == 0 ? 1 : -1;
        };
        // Notes the attempt before judging it, so refused logins appear in `calls` too. The
        // password "wrong" gives error 1 and handle 0.
        seam.Login = [](const char* ip, uint16_t port, const char*, const char* password, uint8_t*,
                        int* error) -> long {
            calls.push_back("login " + std::string(ip) + ":" + std::to_string(port));
            if (std::string(password) == "wrong") {
                *error = 1;
                return 0;
            }
            return nextHandle++;
        };
        seam.Logout = [](long handle) { calls.push_back("logout " + std::to_string(handle)); };
        seam.CreateEngine = []() -> std::unique_ptr<CStreamEngineBase> {
            return std::make_unique<FakeEngine>("live", log);
        };
        return seam;
    }
};

LoginDeviceInfor DeviceRecord(const std::string& ip, int channel, const std::string& password = "pw")
{
    LoginDeviceInfor record;
    record.DeviceIP = ip;
    record.DevicePort = 37777;
    record.UserName = "admin";
    record.Password = password;
    record.ChannelID = channel;
    return record;
}

TEST_F(SourceRegistryTest, LiveSourcesOfOneDeviceShareOneLogin)
{
    FakeSdk::calls.clear();
    FakeSdk::log = &log_;
    SetNetSdkSeam(FakeSdk::Seam());
    EXPECT_EQ(DEVICE_IniNetSDK(), 1);
    EXPECT_EQ(FakeSdk::hook, &OnSdkDisConnect);

    LoginDeviceInfor ch0 = DeviceRecord("10.0.0.5", 0), ch1 = DeviceRecord("10.0.0.5", 1);
    LoginDeviceInfor upper = DeviceRecord("10.0.0.5 ", 0), refused = DeviceRecord("10.0.0.6", 0, "wrong");
    // Declared after the records, so the sources are destroyed before the records they logged in
    // with.
    CLiveStreamSource s0, s1, s2, s3;
    EXPECT_EQ(DEVICE_RegisterDeviceSource(&ch0, &s0), 1);
    EXPECT_EQ(DEVICE_RegisterDeviceSource(&ch1, &s1), 1);
    EXPECT_EQ(DEVICE_RegisterDeviceSource(&upper, &s2), 1) << "keys compare byte-wise";
    EXPECT_EQ(DEVICE_RegisterDeviceSource(&refused, &s3), 0);
    // The SDK's error code is handed back in the caller's record.
    EXPECT_EQ(refused.ErrorCode, 1);
    // Four registrations make three logins: s1 finds the entry of s0, the trailing blank makes
    // another key, and the refused device is still asked once.
    EXPECT_EQ(FakeSdk::calls, (Calls{"login 10.0.0.5:37777", "login 10.0.0.5 :37777", "login 10.0.0.6:37777"}));
    EXPECT_EQ(s0.LoginHandle(), s1.LoginHandle());
    EXPECT_NE(s0.LoginHandle(), s2.LoginHandle());
    EXPECT_EQ(GetSourceRegistry().LoginCount(), 2u);
    // No DEVICE_StartEngine was called: a live source starts its engine as part of logging in. The
    // refused one never got that far.
    EXPECT_EQ(log_.Take(), (Calls{"start live", "start live", "start live"}));

    // A second Login of a logged-in source changes nothing.
    EXPECT_EQ(DEVICE_RegisterDeviceSource(&ch0, &s0), 0);
    // Still s0, s1 and s2; the refused repeat added no second entry for s0.
    EXPECT_EQ(GetSourceRegistry().Sources().size(), 3u);

    FakeSdk::calls.clear();
    // Saved now, because the handle reads 0 once the login has ended.
    const long shared = s0.LoginHandle();
    EXPECT_TRUE(s0.LoginOut());
    EXPECT_TRUE(s1.LoginOut());
    EXPECT_EQ(FakeSdk::calls, (Calls{"logout " + std::to_string(shared)})) << "the first logout ends the login";
    EXPECT_EQ(s1.LoginHandle(), 0);
    // Of the two entries, the one with the trailing blank is left; its login was not touched.
    EXPECT_EQ(GetSourceRegistry().LoginCount(), 1u);
}

struct DisconnectLog {
    // Has no lock, so only one thread at a time may lose connections; in the test with three
    // threads that is the `sdk` thread.
    static inline std::vector<std::string> calls;
    static void Callback(const char* ip, int port) { calls.push_back(std::string(ip) + ":" + std::to_string(port)); }
};

TEST_F(SourceRegistryTest, LostConnectionsReachTheCallbackAndEraseOnlyTheLostLogin)
{
    CSourceRegistry& registry = GetSourceRegistry();
    struct Case {
        const char* name;
        bool callback;
        long storedHandle; // 0: no entry
        long lostHandle;
        bool entryStays;
        size_t calls;
    };
    // The handle decides, not just the address: with 8 stored, losing 7 concerns an older login,
    // so the entry stays and nobody is told. Without a callback even a matching entry stays.
    const Case cases[] = {
        {"no callback: nothing at all", false, 7, 7, true, 0},
        {"the lost login", true, 7, 7, false, 1},
        // Logins no source holds are not the application's: no call.
        {"a newer login of the device", true, 8, 7, true, 0},
        {"no entry", true, 0, 7, false, 0},
    };
    for (const auto& c : cases) {
        DisconnectLog::calls.clear();
        // Each case starts from an empty table, since some leave their entry in place.
        registry.Clear();
        if (c.storedHandle)
            registry.SetLogin("10.0.0.9", 37777, c.storedHandle);
        DEVICE_RegisterUserDisConnect(c.callback ? &DisconnectLog::Callback : nullptr);
        OnSdkDisConnect(c.lostHandle, "10.0.0.9", 37777, 0);
        EXPECT_EQ(registry.FindLogin("10.0.0.9", 37777) != 0, c.entryStays) << c.name;
        EXPECT_EQ(DisconnectLog::calls.size(), c.calls) << c.name;
        if (c.calls) {
            EXPECT_EQ(DisconnectLog::calls[0], "10.0.0.9:37777") << c.name;
        }
    }
    registry.SetLogin("10.0.0.9", 37777, 7);
    DisconnectLog::calls.clear();
    // The handle matches the stored login, but without an address there is nothing to report and
    // no call is made.
    OnSdkDisConnect(7, nullptr, 1, 0);
    EXPECT_TRUE(DisconnectLog::calls.empty());
}

// The application's callback unregisters and frees the device's sources on the SDK thread.
struct Freeing {
    static inline std::vector<CStreamSource*> sources;
    static void Callback(const char*, int)
    {
        // Unregisters before deleting and expects 1, so each source must still be in the registry
        // when the callback runs.
        for (CStreamSource* s : sources) {
            EXPECT_EQ(DEVICE_UnRegisterDeviceSource(s), 1);
            delete s;
        }
        // The pointers are dead now, and a second call must not free them again.
        sources.clear();
        // Replacing the callback from inside it returns at once.
        EXPECT_EQ(DEVICE_RegisterUserDisConnect(&Freeing::Callback), &Freeing::Callback);
    }
};

TEST_F(SourceRegistryTest, ACallbackMayUnregisterAndFreeSources)
{
    FakeSource* a = new FakeSource("a", &log_);
    FakeSource* b = new FakeSource("b", &log_);
    FakeSource keep("keep", &log_);
    DEVICE_RegisterDeviceSource(&record_, &keep);
    DEVICE_RegisterDeviceSource(&record_, a);
    DEVICE_RegisterDeviceSource(&record_, b);
    GetSourceRegistry().SetLogin("10.1.1.1", 80, 5);
    Freeing::sources = {a, b};
    DEVICE_RegisterUserDisConnect(&Freeing::Callback);
    // Runs on a thread of its own, as a loss reported by the SDK would, and is joined before the
    // registry is checked.
    std::thread sdk([] { OnSdkDisConnect(5, "10.1.1.1", 80, 0); });
    sdk.join();
    EXPECT_EQ(GetSourceRegistry().Sources(), std::vector<CStreamSource*>{&keep});
    // The lost login's entry is gone too, although the callback removed only sources.
    EXPECT_EQ(GetSourceRegistry().LoginCount(), 0u);
}

struct Gate {
    static inline std::mutex mutex;
    static inline std::condition_variable cv;
    static inline bool entered = false;
    static inline bool open = false;
    static void Callback(const char*, int)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Tells the test that the callback is running; the wait below then releases the mutex, so
        // the test can take it to open the gate.
        entered = true;
        cv.notify_all();
        cv.wait(lock, [] { return open; });
    }
};

TEST_F(SourceRegistryTest, RemovingTheCallbackWaitsForACallInFlight)
{
    // The flags are static and keep their values, so a repeated run would otherwise find the gate
    // already open.
    Gate::entered = Gate::open = false;
    DEVICE_RegisterUserDisConnect(&Gate::Callback);
    GetSourceRegistry().SetLogin("10.2.2.2", 80, 1);
    std::thread sdk([] { OnSdkDisConnect(1, "10.2.2.2", 80, 0); });
    {
        // Removal starts only after the callback has been entered; otherwise there might be no
        // call in flight to wait for.
        std::unique_lock<std::mutex> lock(Gate::mutex);
        Gate::cv.wait(lock, [] { return Gate::entered; });
    }
    std::atomic<bool> removed{false};
    std::thread ui([&] {
        DEVICE_RegisterUserDisConnect(nullptr);
        removed = true;
    });
    // Gives the other thread time to reach the removal. Still false afterwards, the flag shows
    // that it is waiting for the callback to return.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(removed.load());
    // The registry stays usable meanwhile.
    EXPECT_EQ(GetSourceRegistry().FindLogin("x", 1), 0);
    {
        // Opening the gate lets the callback return, which in turn lets the removal finish; both
        // joins depend on it.
        std::lock_guard<std::mutex> lock(Gate::mutex);
        Gate::open = true;
        Gate::cv.notify_all();
    }
    ui.join();
    sdk.join();
    EXPECT_TRUE(removed.load());
}

// Registration, walks and lost connections from three threads at once, bounded.
TEST_F(SourceRegistryTest, ThreeThreadsUseTheRegistryAtOnce)
{
    DEVICE_RegisterUserDisConnect(&DisconnectLog::Callback);
    DisconnectLog::calls.clear();
    std::atomic<bool> done{false};
    std::thread worker([&] {
        // The fixed number of rounds bounds the test, because the other two loops end when this
        // one sets `done`.
        for (int i = 0; i < 300; ++i) {
            auto* s = new FakeSource("s", &log_);
            DEVICE_RegisterDeviceSource(&record_, s);
            // Odd rounds unregister first, even ones leave it to the destructor, so both ways out
            // of the registry meet the walks of the other thread.
            if (i % 2)
                DEVICE_UnRegisterDeviceSource(s);
            delete s;
        }
        done = true;
    });
    std::thread ui([&] {
        while (!done) {
            DEVICE_StartEngine();
            DEVICE_StopEngine();
            // Puts the login back after each walk, so the third thread keeps finding one to lose.
            GetSourceRegistry().SetLogin("10.3.3.3", 80, 9);
        }
    });
    std::thread sdk([&] {
        while (!done)
            OnSdkDisConnect(9, "10.3.3.3", 80, 0);
    });
    worker.join();
    ui.join();
    sdk.join();
    // Every source was deleted by the worker, so an entry left here would be a dangling pointer.
    EXPECT_TRUE(GetSourceRegistry().Sources().empty());
}

} // namespace
