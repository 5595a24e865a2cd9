/*
 * Puts scripted peers in the device's place to send what a real one would not, or not on demand.
 * Each script loops over the messages it reads, picks its reply by the first byte, and ends when a
 * read comes back empty. The tests cover a device that speaks text, a reply too large to accept,
 * and replies that match no request. The scripts run on the peer's own threads while the test
 * makes blocking SDK calls.
 */
#include "SdkTestSupport.h"

#include "protocol/messages/CRepRealPlay.h"
#include "protocol/messages/CRepSubLogin.h"
#include "protocol/messages/CRepSysInfo.h"
#include "protocol/messages/CReqRealPlay.h"
#include "protocol/messages/CReqSubLogin.h"
#include "protocol/messages/CReqSysInfo.h"
#include "tools/ByteOrder.h"

namespace {

// A version-6 device of 4 channels: text sub-login and real-play with their replies.
class Version6Peer {
public:
    explicit Version6Peer(const char* playFault)
        : peer([this, playFault](int fd, int) {
              for (Bytes m = ScriptedPeer::Read(fd); !m.empty(); m = ScriptedPeer::Read(fd)) {
                  if (m[0] == 0xA0) {
                      ScriptedPeer::Write(fd, ScriptedPeer::LoginReply(6, 4));
                  } else if (m[0] == 0xF4 && std::string(m.begin() + 32, m.end()).find("AckSubChannel") != std::string::npos) {
                      CReqSubLogin request;
                      request.Decode(m.data(), int(m.size()));
                      subIds.push_back(request.connectionId);
                      CRepSubLogin reply;
                      reply.version = 6;
                      reply.success = 1;
                      // The ids are copied from the request so that the reply can be matched to
                      // it; the real-play reply does the same with its transaction id.
                      reply.sessionId = request.sessionId;
                      reply.connectionId = request.connectionId;
                      ScriptedPeer::Write(fd, Encoded(reply));
                  } else if (m[0] == 0xF4) {
                      CReqRealPlay request;
                      request.Decode(m.data(), int(m.size()));
                      CRepRealPlay reply;
                      reply.version = 6;
                      reply.transactionId = request.transactionId;
                      // Only the text OK makes the play succeed; the other value used here, Error,
                      // gives result 2.
                      reply.result = std::string(playFault) == "OK" ? 0 : 2;
                      ScriptedPeer::Write(fd, Encoded(reply));
                  }
              }
          })
    {
    }
    // Must stay declared before peer. Members are destroyed in reverse order, so the peer's
    // destructor joins the script threads while the list they write to still exists.
    std::vector<int> subIds;
    ScriptedPeer peer;
};

int32_t LoginToPeer(const ScriptedPeer& peer)
{
    int error = 0;
    int32_t login = ZdzLogin(peer.ip.c_str(), uint16_t(peer.port), "u", "p", nullptr, &error);
    EXPECT_NE(login, 0) << error;
    return login;
}

} // namespace

class ScriptedPeerTest : public SdkTest {};

TEST_F(ScriptedPeerTest, VersionSixDevicesAnswerInTextAndAreHeard)
{
    {
        Version6Peer ok("OK");
        int32_t login = LoginToPeer(ok.peer);
        int32_t play = ZdzStartLive(login, 2, 0);
        EXPECT_NE(play, 0);
        // Channel 2 asks for sub-connection 3, one above the channel number, and asks once.
        EXPECT_EQ(ok.subIds, (std::vector<int>{3}));
        EXPECT_EQ(ZdzLogout(login), 1);
    }
    {
        Version6Peer refusing("Error");
        int32_t login = LoginToPeer(refusing.peer);
        EXPECT_EQ(ZdzStartLive(login, 0, 0), 0);
        // A refused play does not harm the login, which can still be ended normally.
        EXPECT_EQ(ZdzLogout(login), 1);
    }
    EXPECT_TRUE(losses.Lost().empty());
}

TEST_F(ScriptedPeerTest, AHeaderLongerThanTheBufferLosesTheLogin)
{
    ScriptedPeer peer([](int fd, int) {
        for (Bytes m = ScriptedPeer::Read(fd); !m.empty(); m = ScriptedPeer::Read(fd)) {
            if (m[0] == 0xA0) {
                ScriptedPeer::Write(fd, ScriptedPeer::LoginReply(5, 4));
            } else if (m[0] == 0xA4) {
                Bytes huge = RawMessage(0xB4);
                // The length at byte 4 counts the body without its 32-byte header. 102400 - 32 + 1
                // = 102369, and with the header that is 102401, one byte more than the buffer
                // holds.
                putU32(huge.data() + 4, 102400 - 32 + 1);
                ScriptedPeer::Write(fd, huge);
            }
        }
    });
    int32_t login = LoginToPeer(peer);
    char answer[ZDZ_QUERY_INFO_SIZE];
    int returned = 0;
    // No further bytes follow the header, so the query fails because the login ends, not because
    // its 5 s run out.
    EXPECT_EQ(ZdzQueryInfo(login, ZDZ_QUERY_PROTOCOL, answer, sizeof answer, &returned, 5000), 0); // ended at once
    ASSERT_TRUE(losses.WaitFor(1));
    EXPECT_EQ(losses.Lost()[0].login, login);
}

TEST_F(ScriptedPeerTest, RepliesNobodyAskedForAreDropped)
{
    ScriptedPeer peer([](int fd, int) {
        // The reply only points into body, so it is encoded before the caller's temporary bytes
        // are gone.
        auto sysInfo = [](int type, const Bytes& body) {
            CRepSysInfo reply;
            reply.infoType = type;
            reply.status = 0;
            reply.body = body.data();
            reply.bodyLength = int(body.size());
            return Encoded(reply);
        };
        for (Bytes m = ScriptedPeer::Read(fd); !m.empty(); m = ScriptedPeer::Read(fd)) {
            if (m[0] == 0xA0) {
                ScriptedPeer::Write(fd, ScriptedPeer::LoginReply(5, 4));
                // The three sysInfo replies carry different counts, 99, 98 and 12, so the value
                // that ends up in the record tells which one the SDK accepted.
                ScriptedPeer::Write(fd, sysInfo(1, {0, 0, 99})); // before any query
            } else if (m[0] == 0xA4) {
                ScriptedPeer::Write(fd, sysInfo(7, {0, 0, 98})); // another type
                ScriptedPeer::Write(fd, RawMessage(0xB8));       // another command
                ScriptedPeer::Write(fd, sysInfo(1, {0, 0, 12}));
            }
        }
    });
    int32_t login = LoginToPeer(peer);
    // Gives the early reply time to arrive while no query is waiting; otherwise it could come in
    // during the query and test something else.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    uint8_t record[ZDZ_DEVICE_CONFIG_SIZE];
    uint32_t length = 0;
    ASSERT_EQ(ZdzGetConfig(login, ZDZ_CONFIG_DEVICE, 0, record, sizeof record, &length, 5000), 1);
    EXPECT_EQ(record[181], 12);
}
