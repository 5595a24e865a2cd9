/*
 * Starts a test device, talks to it over client connections and checks the raw bytes that come
 * back for login, keep-alive and logout, along with the device's user counts. The replies checked
 * are 32 bytes long: the reply code is in byte 0, a refusal shows in bytes 8 and 9, and the
 * session id sits at byte 16. To prove that a request is met with silence, the tests send one that
 * is answered right behind it and require that reply to be the next message. The last test uses no
 * client and hands parsed requests directly to the dispatcher.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

#include "DeviceTestSupport.h"
#include "device/routing/CCmdDealMdl.h"
#include "device/routing/CInnerWorkStream.h"
#include "protocol/messages/CReqAlarm.h"
#include "protocol/messages/CReqLogin.h"
#include "protocol/messages/CReqSysInfo.h"
#include "protocol/PduHeader.h"
#include "tools/ByteOrder.h"
#include "tools/DebugOutput.h"

namespace {

// Leaves bodyForm at its default, which gives the header form; the body form needs the flag set
// before encoding.
Bytes HeaderLogin(const std::string& user, const std::string& password)
{
    CReqLogin login;
    SetLoginFields(login, user, password);
    return Encoded(login);
}

// Collects the debug lines while it lives.
class DebugLines {
public:
    // The callback keeps a raw pointer to this object, so it has to be removed before the members
    // go, which the destructor does.
    DebugLines()
    {
        SetDebugCapture([this](const std::string& line) {
            // Lines can arrive from device threads while the test is counting, so both sides take
            // the lock.
            std::lock_guard<std::mutex> lock(m_lock);
            m_lines.push_back(line);
        });
    }
    ~DebugLines() { SetDebugCapture({}); }
    // Counts matching lines, not matches: a line that holds the text twice adds one.
    int Count(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        int n = 0;
        for (auto& l : m_lines)
            n += l.find(text) != std::string::npos;
        return n;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

} // namespace

class LoginTest : public DeviceTest {};

TEST_F(LoginTest, EveryFormOfLoginIsAnsweredWithTheSessionReply)
{
    // No account is given, so any name and password, or none, are accepted. The 16 comes back in
    // byte 10 of the reply.
    StartDevice(16);
    const struct {
        const char* name;
        Bytes request;
    } forms[] = {
        {"header form", HeaderLogin("anyone", "anything")},
        {"body form", [] {
             CReqLogin l;
             std::strcpy(l.userName, "someone");
             std::strcpy(l.password, "pw");
             // Set before encoding, as this flag alone makes the request differ in form from the
             // one above.
             l.bodyForm = true;
             return Encoded(l);
         }()},
        {"empty body", RawMessage(0xA0)},
    };
    for (auto& form : forms) {
        SCOPED_TRACE(form.name);
        // A new connection for each form, so no form profits from a login made by the one before.
        auto client = Connect();
        ASSERT_TRUE(client->SendBytes(form.request));
        Bytes r = client->ReadMessage();
        ASSERT_EQ(r.size(), 32u);
        // The id can't be known in advance. It is checked for range here and then copied into the
        // expected reply, so the comparison below pins down the other 28 bytes.
        uint32_t session = getU32(r.data() + 16);
        EXPECT_NE(session, 0u);
        // Keeps the top bit clear, so the id stays positive when held in a signed 32-bit integer.
        EXPECT_LT(session, 0x80000000u);
        Bytes expected(32, 0);
        expected[0] = 0xB0;
        expected[3] = 0x50;
        expected[10] = 16;
        putU32(expected.data() + 16, session);
        EXPECT_EQ(r, expected);
    }
}

TEST_F(LoginTest, SecondLoginGivesTheSameSessionAndChangesNothing)
{
    StartDevice();
    uint32_t session = 0;
    auto client = LoggedInClient(&session);
    Bytes again = client->Login();
    ASSERT_EQ(again.size(), 32u);
    EXPECT_EQ(getU32(again.data() + 16), session);
    auto counts = Counts();
    // Still one user and no connection waiting for a login: the repeat neither added a user nor
    // unbound the first.
    EXPECT_EQ(counts.users, 1u);
    EXPECT_EQ(counts.unbound, 0u);
}

TEST_F(LoginTest, SessionIdsDifferPerConnection)
{
    StartDevice();
    uint32_t a = 0, b = 0;
    // Both clients stay connected until the comparison, so the two ids belong to sessions open at
    // the same time.
    auto ca = LoggedInClient(&a);
    auto cb = LoggedInClient(&b);
    EXPECT_NE(a, b);
}

TEST_F(LoginTest, AccountOfTheRecordIsEnforced)
{
    StartDevice(4, "admin", "s3cret");
    const struct {
        const char* user;
        const char* password;
        // Byte 8 is 1 for a refusal. Byte 9 tells the reason: 1 for a known name with a wrong
        // password, 2 for an unknown name. The name decides first, so "bob" with the right
        // password gives 2. Names are case-sensitive ("Admin" gives 2), and a password that merely
        // begins with the right one ("s3cret!") is refused.
        uint8_t byte8, byte9;
    } cases[] = {
        {"admin", "s3cret", 0, 0},
        {"admin", "wrong", 1, 1},
        {"admin", "", 1, 1},
        {"admin", "s3cret!", 1, 1},
        {"bob", "s3cret", 1, 2},
        {"", "", 1, 2},
        {"Admin", "s3cret", 1, 2},
    };
    for (auto& tc : cases) {
        SCOPED_TRACE(std::string(tc.user) + "/" + tc.password);
        for (bool bodyForm : {false, true}) {
            // Each try gets its own connection, 14 in all for seven cases in two forms, so an
            // accepted login can't colour the next result.
            auto client = Connect();
            CReqLogin login;
            SetLoginFields(login, tc.user, tc.password);
            login.bodyForm = bodyForm;
            ASSERT_TRUE(client->Send(login));
            Bytes r = client->ReadMessage();
            ASSERT_EQ(r.size(), 32u) << "the refusal reaches the connection it came from";
            EXPECT_EQ(r[0], 0xB0);
            EXPECT_EQ(r[8], tc.byte8);
            EXPECT_EQ(r[9], tc.byte9);
            if (tc.byte8) {
                EXPECT_EQ(getU32(r.data() + 16), 0u) << "a refusal opens no session";
            }
        }
    }
}

TEST_F(LoginTest, RefusedConnectionStaysUnboundAndMayRetry)
{
    StartDevice(4, "admin", "s3cret");
    auto client = Connect();
    Bytes refused = client->Login("admin", "nope");
    ASSERT_EQ(refused.size(), 32u);
    EXPECT_EQ(refused[8], 1);
    auto counts = Counts();
    EXPECT_EQ(counts.users, 0u);
    // The refused connection is kept open and counted as unbound, which is what makes the retry
    // below possible.
    EXPECT_EQ(counts.unbound, 1u);
    // Still not logged in: a keep-alive gets nothing, so the next message is the login reply.
    ASSERT_TRUE(client->SendBytes(RawMessage(0xA1)));
    Bytes accepted = client->Login("admin", "s3cret");
    ASSERT_EQ(accepted.size(), 32u);
    EXPECT_EQ(accepted[0], 0xB0);
    // The same connection is accepted now, so an earlier refusal leaves no lasting mark on it.
    EXPECT_EQ(accepted[8], 0);
    EXPECT_EQ(Counts().users, 1u);
}

TEST_F(LoginTest, NeitherNameNorPasswordReachesTheLog)
{
    // Comes before StartDevice so that lines written during start-up are searched too.
    DebugLines lines;
    StartDevice(4, "operatorZ", "Pa55wordQ");
    auto client = Connect();
    // One unknown name, one wrong password and one good login, so both kinds of refusal and the
    // accepting path get a chance to log.
    client->Login("intruderY", "GuessX");
    client->Login("operatorZ", "GuessX");
    client->Login("operatorZ", "Pa55wordQ");
    for (const char* secret : {"operatorZ", "Pa55wordQ", "intruderY", "GuessX"})
        EXPECT_EQ(lines.Count(secret), 0) << secret;
    // Two of the three logins were refused. This also shows that lines were captured at all;
    // without it the zero counts above could come from an empty list.
    EXPECT_EQ(lines.Count("login refused"), 2);
}

TEST_F(LoginTest, DeviceWithoutAccountSaysSoOnceAtStart)
{
    DebugLines lines;
    StartDevice(4);
    // Two logins, so a line written per login would raise the count to 2 or more.
    auto a = LoggedInClient();
    auto b = LoggedInClient();
    EXPECT_EQ(lines.Count("every login is accepted"), 1);
}

TEST_F(LoginTest, KeepAliveIsAnsweredOnlyAfterLogin)
{
    StartDevice();
    auto client = Connect();
    ASSERT_TRUE(client->SendBytes(RawMessage(0xA1)));
    // The keep-alive before login went unanswered: the login reply comes first.
    Bytes login = client->Login();
    ASSERT_EQ(login.size(), 32u);
    EXPECT_EQ(login[0], 0xB0);
    ASSERT_TRUE(client->SendBytes(RawMessage(0xA1)));
    Bytes reply = client->ReadMessage();
    // The keep-alive reply is 0xB1 followed by 31 zero bytes, compared whole.
    Bytes expected(32, 0);
    expected[0] = 0xB1;
    EXPECT_EQ(reply, expected);
}

TEST_F(LoginTest, LogoutIsSilentAndTheClientStaysLoggedIn)
{
    StartDevice();
    auto client = LoggedInClient();
    ASSERT_TRUE(client->SendBytes(RawMessage(0x0A)));
    ASSERT_TRUE(client->SendBytes(RawMessage(0xA1)));
    // The first message back must answer the keep-alive. Had the logout been answered, its reply
    // would arrive here instead, and had it ended the login, the keep-alive would get nothing.
    Bytes reply = client->ReadMessage();
    ASSERT_EQ(reply.size(), 32u);
    EXPECT_EQ(reply[0], 0xB1);
    EXPECT_EQ(Counts().users, 1u);
}

TEST_F(LoginTest, GarbageAndOversizedHeadersLeaveTheConnectionUsable)
{
    StartDevice();
    auto client = Connect();
    // An unknown command, then a header announcing an impossible body.
    Bytes junk = RawMessage(0x77, Bytes(8, 1));
    Bytes huge(32, 0);
    huge[0] = 0xF4;
    // Bytes 4 to 7 announce the body length; 60000 is more than the device takes.
    putU32(huge.data() + 4, 60000);
    // One write: the login is handled, then the impossible header drops whatever follows it.
    Bytes stream = junk;
    Bytes login = HeaderLogin("a", "b");
    // The first login proves that the unknown command and its 8-byte body were skipped exactly,
    // since a wrong skip would misread this header.
    stream.insert(stream.end(), login.begin(), login.end());
    stream.insert(stream.end(), huge.begin(), huge.end());
    stream.insert(stream.end(), login.begin(), login.end());
    ASSERT_TRUE(client->SendBytes(stream));
    Bytes first = client->ReadMessage();
    ASSERT_EQ(first.size(), 32u);
    EXPECT_EQ(first[0], 0xB0);
    // The next bytes start a new header: the connection works on.
    ASSERT_TRUE(client->SendBytes(RawMessage(0xA1)));
    // A handled second login would put another 0xB0 reply in front of this 0xB1.
    Bytes next = client->ReadMessage();
    ASSERT_EQ(next.size(), 32u);
    EXPECT_EQ(next[0], 0xB1) << "the login behind the impossible header was dropped";
}

// The router alone: before login only the session openers reach a module.
TEST_F(LoginTest, RouterDropsEverythingButSessionOpenersBeforeLogin)
{
    StartDevice();
    CReqAlarm alarm;
    CReqSysInfo sysInfo;
    Bytes subLogin = RawMessage(0xF1);
    subLogin[13] = 1;
    const struct {
        const char* name;
        Bytes message;
        bool routedBeforeLogin;
    } cases[] = {
        {"login", HeaderLogin("a", "b"), true},
        {"sub-login", subLogin, true},
        {"keep-alive", RawMessage(0xA1), true},
        {"logout", RawMessage(0x0A), false},
        {"alarm subscription", Encoded(alarm), false},
        {"system information", Encoded(sysInfo), false},
    };
    for (auto& tc : cases) {
        // The login state is handed to the item directly, so no client or session is needed to try
        // both.
        for (bool loggedIn : {false, true}) {
            SCOPED_TRACE(std::string(tc.name) + (loggedIn ? " after login" : " before login"));
            Bytes bytes = tc.message;
            ASSERT_FALSE(bytes.empty());
            CRefPtr<CInnerWorkStream> item(new CInnerWorkStream(12345, 0, nullptr, loggedIn));
            // The whole message goes in at once, and the request must be parsed before it is
            // dispatched.
            ASSERT_EQ(item->request.Parse(bytes.data(), int(bytes.size()), 1), 0);
            device->CmdDeal()->DealCmd(item);
            // After login all six are routed; before it, only the first three.
            EXPECT_EQ(item->routed, loggedIn || tc.routedBeforeLogin);
            // Holds for dropped and routed items alike: no route is left over once DealCmd
            // returns.
            EXPECT_TRUE(item->RouteEmpty());
        }
    }
}
