/*
 * Checks the life of the SDK instance, the error codes of a login, and how a login is kept alive
 * or declared lost. Failed logins are made against a real device, an unused port and a scripted
 * peer that stays silent. The keep-alive tests replace waiting by a fake clock: each tick moves it
 * 5 s and then runs the SDK's timer by hand. Real sockets still carry the messages, so short real
 * pauses remain between the ticks.
 */
#include "SdkTestSupport.h"

#include "net/NetClock.h"
#include "sdk/zadizuri/CZdzSdk.h"

TEST(SdkLifecycle, EveryCallGivesZeroBeforeInitAndAfterCleanup)
{
    // A device is really listening, so the login below fails for want of an instance and not for
    // want of a peer.
    RunningDevice device(4);
    // Round 0 runs before any Init, then makes and ends an instance; round 1 repeats the same
    // calls after that Cleanup.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "before Init" : "after Cleanup");
        int error = 0;
        EXPECT_EQ(ZdzLogin(device.ip.c_str(), uint16_t(device.port), "", "", nullptr, &error), 0);
        EXPECT_EQ(ZdzLogout(1), 0);
        EXPECT_EQ(ZdzStartLive(1, 0, 0), 0);
        EXPECT_EQ(ZdzStopLive(1), 0);
        EXPECT_EQ(ZdzSetLiveCallback(1, nullptr, 0, 0x1f), 0);
        EXPECT_EQ(ZdzCleanup(), 0);
        if (round == 0) {
            ASSERT_EQ(ZdzInit(nullptr, 0), 1);
            EXPECT_EQ(ZdzInit(nullptr, 0), 1); // a second Init keeps the instance
            // One Cleanup ends the instance although Init was called twice: the calls are not
            // counted.
            ASSERT_EQ(ZdzCleanup(), 1);
        }
    }
}

class LoginTest : public SdkTest {};

TEST_F(LoginTest, ReportsWhyALoginFailed)
{
    RunningDevice device(4, "admin", "secret");
    const std::string silentIp = NextTestAddress();
    const int freePort = FreePort(silentIp); // nothing listens there
    struct Row {
        const char* name;
        std::string ip;
        int port;
        const char* user;
        const char* password;
        int error; // 0: success
    } rows[] = {
        {"right account", device.ip, device.port, "admin", "secret", 0},
        {"blanks around the address", "  " + device.ip + " ", device.port, "admin", "secret", 0},
        {"wrong password", device.ip, device.port, "admin", "wrong", ZDZ_ERROR_PASSWORD},
        {"unknown user", device.ip, device.port, "nobody", "secret", ZDZ_ERROR_USER},
        {"nothing listening", silentIp, freePort, "admin", "secret", ZDZ_ERROR_CONNECT},
        {"port 0", device.ip, 0, "admin", "secret", ZDZ_ERROR_CONNECT},
        {"not an address", "device.local", device.port, "admin", "secret", ZDZ_ERROR_CONNECT},
        {"an octet too large", "127.0.0.256", device.port, "admin", "secret", ZDZ_ERROR_CONNECT},
        {"empty address", "", device.port, "admin", "secret", ZDZ_ERROR_CONNECT},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // One byte more than the SDK may fill, all set to 0xEE, so a write past the area changes
        // the last byte.
        uint8_t info[ZDZ_DEVICE_INFO_SIZE + 1];
        std::memset(info, 0xEE, sizeof info);
        // No row expects -1, so a failed login that sets no code is noticed.
        int error = -1;
        int32_t login = ZdzLogin(row.ip.c_str(), uint16_t(row.port), row.user, row.password, info, &error);
        if (row.error == 0) {
            EXPECT_GT(login, 0);
            EXPECT_EQ(info[0], 4); // channel count
            EXPECT_EQ(info[52], 0); // no JSON-protocol device
            EXPECT_EQ(info[ZDZ_DEVICE_INFO_SIZE], 0xEE); // nothing past the area
            EXPECT_EQ(ZdzLogout(login), 1);
            EXPECT_EQ(ZdzLogout(login), 0);
        } else {
            EXPECT_EQ(login, 0);
            EXPECT_EQ(error, row.error);
        }
    }
    // A null address fails like a bad one, and a null error pointer must not be written through.
    EXPECT_EQ(ZdzLogin(nullptr, uint16_t(device.port), "", "", nullptr, nullptr), 0);
    EXPECT_TRUE(losses.Lost().empty());
}

TEST_F(LoginTest, APeerThatNeverAnswersIsATimeOut)
{
    // The script reads but never answers, and the peer keeps the socket open until its destructor
    // even after the script returns. The login therefore connects and then runs out of time, which
    // gives a different code from a refused connection.
    ScriptedPeer peer([](int fd, int) {
        while (!ScriptedPeer::Read(fd).empty()) {
        }
    });
    int error = -1;
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(ZdzLogin(peer.ip.c_str(), uint16_t(peer.port), "u", "p", nullptr, &error), 0);
    EXPECT_EQ(error, ZDZ_ERROR_TIMEOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
}

TEST_F(LoginTest, HandlesAreNeverReused)
{
    RunningDevice device(1);
    int32_t first = LoginTo(device);
    ASSERT_EQ(ZdzLogout(first), 1);
    int32_t second = LoginTo(device);
    // The first handle is already free at this point, so an equal number would mean it was given
    // out again.
    EXPECT_NE(second, first);
    EXPECT_NE(second, 0);
}

// Keep-alive and silence on the fake clock: the tick is driven by hand.
class KeepAliveTest : public SdkTest {
protected:
    // Advances the clock before the SDK's timer runs, so that the timer sees the 5 s as passed.
    // The device's own timer follows on the same clock; device is null when the peer is a script
    // without one.
    void Tick(RunningDevice* device)
    {
        clock.Advance(5000);
        CZdzSdk::Instance()->Tick();
        if (device)
            device->device->RunTimerTick();
        std::this_thread::sleep_for(std::chrono::milliseconds(30)); // replies travel
    }
    // As a fixture member it is built before SetUp calls ZdzInit and destroyed after TearDown's
    // cleanup, so the clock does not change under a living instance.
    FakeClock clock;
};

TEST_F(KeepAliveTest, AnIdleLoginLivesOnBecauseEveryKeepAliveIsAnswered)
{
    RunningDevice device(2);
    int32_t login = LoginTo(device);
    // 14 ticks of 5 s are more than twice the 30 s after which a silent peer is given up.
    for (int i = 0; i < 14; ++i) // 70 s
        Tick(&device);
    EXPECT_TRUE(losses.Lost().empty());
    char answer[ZDZ_QUERY_INFO_SIZE];
    int returned = 0;
    // An answered query proves that the connection still works, which an empty loss list alone
    // would not.
    EXPECT_EQ(ZdzQueryInfo(login, ZDZ_QUERY_PROTOCOL, answer, sizeof answer, &returned, 5000), 1);
}

TEST_F(KeepAliveTest, ASilentPeerIsLostOnceAfterThirtySeconds)
{
    std::atomic<int> keepAlives{0};
    ScriptedPeer peer([&](int fd, int) {
        for (Bytes m = ScriptedPeer::Read(fd); !m.empty(); m = ScriptedPeer::Read(fd)) {
            // Answers the login and only counts the keep-alives, so after the login reply the SDK
            // hears nothing more.
            if (m[0] == 0xA0)
                ScriptedPeer::Write(fd, ScriptedPeer::LoginReply(5, 4));
            else if (m[0] == 0xA1)
                ++keepAlives;
        }
    });
    int error = 0;
    int32_t login = ZdzLogin(peer.ip.c_str(), uint16_t(peer.port), "u", "p", nullptr, &error);
    ASSERT_NE(login, 0);
    // 6 ticks make exactly 30 s, which is still allowed; the seventh, at 35 s, brings the loss.
    for (int i = 0; i < 6; ++i) // 30 s: not yet
        Tick(nullptr);
    EXPECT_TRUE(losses.Lost().empty());
    EXPECT_GE(keepAlives.load(), 2);
    Tick(nullptr);
    ASSERT_TRUE(losses.WaitFor(1));
    // Further ticks must not report the same login again.
    for (int i = 0; i < 3; ++i)
        Tick(nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto lost = losses.Lost();
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0].login, login);
    EXPECT_EQ(lost[0].ip, peer.ip);
    EXPECT_EQ(lost[0].port, peer.port);
    EXPECT_EQ(ZdzLogout(login), 0);
}
