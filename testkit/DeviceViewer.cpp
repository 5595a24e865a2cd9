/*
 * Opens a two-connection view of one channel, where the session from the main login ties the
 * second connection to it. A failed step returns false and leaves the connections made so far
 * open.
 */
#include "testkit/DeviceViewer.h"

#include "protocol/PduHeader.h"
#include "protocol/messages/CReqKeeplive.h"
#include "protocol/messages/CReqRealPlay.h"

bool DeviceViewer::Open(const std::string& ip, int port, int channel, int subReceiveBuffer)
{
    if (!main.Connect(ip, port))
        return false;
    Bytes reply = main.Login("bench", "bench", false);
    if (reply.empty() || reply[0] != PDU_CMD_LOGIN_REPLY)
        return false;
    session = DeviceClient::SessionOf(reply);
    if (!sub.Connect(ip, port, subReceiveBuffer))
        return false;
    // Channels count from 0, connection ids from 1: channel 3 attaches as 4.
    Bytes attached = sub.SubLogin(session, channel + 1);
    if (attached.empty() || attached[0] != PDU_CMD_SUBLOGIN)
        return false;
    CReqRealPlay play;
    play.channelMap[channel] = 1;
    CReqKeeplive keepAlive;
    return main.Send(play) && main.Send(keepAlive) && !main.ReadUntil(PDU_CMD_KEEPALIVE_REPLY).empty();
}
