// AddObject and DeleteObject of the passive connection objects.
#include <gtest/gtest.h>

#include <string>

#include "ServicesTestSupport.h"
#include "device/modules/CConfigMdl.h"
#include "protocol/messages/CRepAddConn.h"
#include "protocol/messages/CRepDelConn.h"
#include "protocol/messages/CReqAddConn.h"
#include "protocol/messages/CReqDelConn.h"

namespace {

// Holds the decoded fields after the decoder is gone; zeros and an empty ip mean that no usable
// reply came.
struct AddObjectReply {
    int32_t transactionId = 0;
    std::string ip;
    int32_t port = 0;
    int32_t connectionId = 0;
};

class ConnectionObjectTest : public ServicesTest {
protected:
    // Takes the next message on the connection as the reply, so nothing else may be pending on
    // this client. Failures are recorded with EXPECT because an ASSERT cannot return from a
    // function that yields a value; a short reply then gives the default struct, and the caller's
    // own checks fail too.
    AddObjectReply AddObject(DeviceClient& client, int transaction)
    {
        CReqAddConn request;
        request.transactionId = transaction;
        request.connectProtocol = 1;
        EXPECT_TRUE(client.Send(request));
        Bytes reply = client.ReadMessage();
        AddObjectReply out;
        EXPECT_GT(reply.size(), 32u);
        if (reply.size() > 32) {
            EXPECT_EQ(reply[0], 0xF4);
            // The text body starts after the 32-byte header. Two lines are checked in the raw
            // text, so a failure prints the whole reply.
            const std::string text(reply.begin() + 32, reply.end());
            EXPECT_NE(text.find("Method:AddObjectResponse\r\n"), std::string::npos) << text;
            EXPECT_NE(text.find("FaultCode:OK\r\n"), std::string::npos) << text;
            CRepAddConn decoded;
            decoded.Decode(reply.data(), int(reply.size()));
            out = {decoded.transactionId, decoded.ip, decoded.port, decoded.connectionId};
        }
        return out;
    }
};

TEST_F(ConnectionObjectTest, NumbersAreSharedByTheProcessAndStartAt101)
{
    // The counter belongs to the process, and tests run earlier may have drawn from it.
    // Expectations are therefore relative to its value before the first request.
    const int32_t before = CConfigMdl::LastConnectionId();
    StartServicesDevice(2);
    auto client = LoggedInClient();
    AddObjectReply first = AddObject(*client, 7);
    EXPECT_EQ(first.transactionId, 7);
    EXPECT_EQ(first.connectionId, before + 1);
    if (before == 100) {
        EXPECT_EQ(first.connectionId, 101); // the first AddObject of the process
    }
    EXPECT_EQ(first.ip, ip);
    EXPECT_EQ(first.port, port);

    // Another device of the process takes the next number.
    CDevice other(1);
    const std::string otherIp = NextTestAddress();
    const int otherPort = FreePort(otherIp);
    ASSERT_EQ(other.Init(), 0);
    std::u16string wide(otherIp.begin(), otherIp.end());
    ASSERT_EQ(other.Start(otherPort, wide.c_str()), 1);
    DeviceClient second;
    ASSERT_TRUE(second.Connect(otherIp, otherPort));
    ASSERT_EQ(second.Login().size(), 32u);
    AddObjectReply next = AddObject(second, 8);
    EXPECT_EQ(next.connectionId, before + 2);
    EXPECT_EQ(next.ip, otherIp);
    EXPECT_EQ(next.port, otherPort); // its own port, not a fixed one
    // The fixture's TearDown knows only its own device, so this local one is stopped and
    // uninitialised here.
    second.Close();
    other.Stop();
    other.Uninit();
}

TEST_F(ConnectionObjectTest, DeviceOnAnyAddressNamesTheAddressTheClientReached)
{
    // StartDevice binds one address, so the start on all addresses is done by hand, with a port
    // that is free on all of them.
    port = FreePort("0.0.0.0");
    ASSERT_NE(port, 0);
    device = std::make_unique<CDevice>(1);
    ASSERT_EQ(device->Init(), 0);
    ASSERT_EQ(device->Start(port, u"0.0.0.0"), 1);
    // Set after the start: the device never hears of this address except through the client's
    // connection to it, so the reply can only have taken it from there.
    ip = NextTestAddress();
    auto client = LoggedInClient();
    AddObjectReply reply = AddObject(*client, 1);
    EXPECT_EQ(reply.ip, ip);
    EXPECT_EQ(reply.port, port);
}

TEST_F(ConnectionObjectTest, DeleteObjectClosesTheNamedSubConnectionAndIsAlwaysOk)
{
    StartServicesDevice(2);
    uint32_t session = 0;
    auto main = LoggedInClient(&session);
    DeviceClient sub;
    ASSERT_TRUE(sub.Connect(ip, port));
    Bytes attached = sub.SubLogin(session, 3);
    ASSERT_FALSE(attached.empty());
    ASSERT_EQ(Counts().subs, 1u);

    // Id 9 must be answered as success and leave the sub-connection alone, then id 3 must close
    // it. The transaction ids become 49 and 43, so one reply cannot pass for the other.
    for (int connectionId : {9, 3}) { // none with id 9; then the real one
        CReqDelConn request;
        request.transactionId = 40 + connectionId;
        request.connectionId = connectionId;
        ASSERT_TRUE(main->Send(request));
        Bytes reply = main->ReadMessage();
        ASSERT_GT(reply.size(), 32u);
        CRepDelConn decoded;
        decoded.Decode(reply.data(), int(reply.size()));
        EXPECT_EQ(decoded.result, 0) << connectionId;
        EXPECT_EQ(decoded.transactionId, 40 + connectionId);
    }
    EXPECT_TRUE(sub.WaitEof());
    // The client may see the end of the stream before the registry's count is read as changed,
    // hence the wait.
    EXPECT_TRUE(Eventually([&] { return Counts().subs == 0; }));
}

} // namespace
