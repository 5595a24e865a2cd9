#include "device/transport/CTcpSocket.h"

#include <cstring>
#include <new>

#include "device/routing/CCmdDealMdl.h"
#include "device/connections/CDataCenter.h"
#include "device/CDevice.h"
#include "device/routing/CInnerWorkStream.h"
#include "device/modules/CSvrNetMdl.h"
#include "device/connections/CUserConn.h"
#include "protocol/PduHeader.h"
#include "net/NetClock.h"
#include "tools/DebugOutput.h"
#include "tools/OSTools.h"

CTcpSocket::CTcpSocket(TPEngine* engine, uint32_t key)
    : NET_TOOL::TPTCPClient(engine, kReceiveBufferSize, this), m_key(key)
{
    // A frame goes to the kernel from the provider's thread when nothing waits; this
    // listener ignores OnSendDone, so where it is reported does not matter.
    SetDirectWrite(true);
    DebugOutput("CTcpSocket::CTcpSocket----------------\n");
}

CTcpSocket::~CTcpSocket()
{
    // Off the worker before the listener part of this object goes away.
    Close();
    DebugOutput("CTcpSocket::CTcpSocket~~~~~~~~~~~~~~~~~~~~~~~~~\n");
}

void CTcpSocket::SetPeer(const char* ipText, int port)
{
    if (ipText) {
        std::strncpy(m_peerIp, ipText, sizeof m_peerIp - 1);
        m_peerIp[sizeof m_peerIp - 1] = '\0';
    }
    m_peerPort = port;
}

int CTcpSocket::OnData(void*, SOCKET, char* buffer, int bytesBuffered)
{
    m_buffer = buffer;
    m_bytesBuffered = bytesBuffered;
    m_bytesConsumed = 0;
    for (;;) {
        auto* start = reinterpret_cast<unsigned char*>(m_buffer + m_bytesConsumed);
        const int total = PduHeader::NextMessageLength(start, size_t(m_bytesBuffered - m_bytesConsumed));
        if (total < 0) {
            // No message can be that long: resynchronise on the next bytes received.
            m_bytesConsumed = 0;
            m_bytesBuffered = 0;
            m_buffer = nullptr;
            return 0;
        }
        // Replies backed up: the rest waits in the buffer (the transport reads nothing
        // more meanwhile and hands it back once the replies drain), so none is lost.
        if (total == 0 || IsSendBackedUp())
            break;
        OnPacket(m_owner, start, total);
        m_bytesConsumed += total;
    }
    int left = m_bytesBuffered - m_bytesConsumed;
    if (left > 0 && m_bytesConsumed > 0)
        std::memmove(m_buffer, m_buffer + m_bytesConsumed, static_cast<size_t>(left));
    m_buffer = nullptr;
    return left;
}

int CTcpSocket::OnSendDone(void*, SOCKET, int)
{
    return 0;
}

int CTcpSocket::OnDisconnect(void*, SOCKET)
{
    if (m_owner && m_owner->Device())
        if (CDataCenter* center = m_owner->Device()->DataCenter())
            center->OnClose(this);
    return 0;
}

int CTcpSocket::OnConnect(void*, SOCKET)
{
    return 0;
}

int CTcpSocket::OnAccept(void*, SOCKET, const char*, int)
{
    return 1; // a connection accepts nothing
}

int CTcpSocket::OnPacket(CSvrNetMdl* owner, unsigned char* message, int length)
{
    char text[256];
    FormatDebugText(text, "========================================================Get CMD: %02x,%02d\n", message[0],
                    message[0] == PDU_CMD_QUERY_CONFIG ? message[16] : message[PduHeader::kParamOffset]);
    DebugOutput(text);

    if (!owner || !owner->Device())
        return -1;
    CCmdDealMdl* router = owner->Device()->CmdDeal();
    if (!router)
        return -1;
    CRefPtr<CInnerWorkStream> item(new (std::nothrow) CInnerWorkStream(m_key, m_subId, this, m_role != ROLE_UNBOUND));
    if (!item)
        return -1;
    if (item->request.Parse(message, length, 1) < 0)
        return -1;
    return router->DealCmd(item);
}

int CTcpSocket::Send(CAutoBuffer* buffer)
{
    if (!buffer)
        return -1;
    const int result = Send(0, CRefPtr<CAutoBuffer>(buffer)); // virtual: tests stand in for the transport
    if (result != 0) {
        if (m_lostReplies.fetch_add(1, std::memory_order_relaxed) == 0)
            DebugOutputF("CTcpSocket: a reply to %s:%d was not queued (%s); further ones are only counted\n",
                         m_peerIp, m_peerPort,
                         result == -2 ? "connection closing" : result == -3 ? "send queue full" : "no memory");
        if (m_owner && m_owner->Device())
            if (CDataCenter* center = m_owner->Device()->DataCenter())
                center->CountLostReply();
    }
    return result;
}

int CTcpSocket::SendMediaChunks(TPSendItem* chunks, int count, int* queued)
{
    return SendStreamParts(0, chunks, count, queued); // virtual: tests stand in for the transport
}

int CTcpSocket::SetHeartbeat(const uint8_t* packet32)
{
    CRefPtr<CAutoBuffer> packet(CreateAutoBuffer(32, const_cast<uint8_t*>(packet32), true));
    if (!packet)
        return -1;
    return NET_TOOL::TPTCPClient::SetHeartbeat(packet, kHeartbeatSeconds);
}

void CTcpSocket::StartUnbound()
{
    SetInitialReceiveBuffer(kUnboundReceiveBufferSize);
    SetDeadline(NET_TOOL::NetClockNowMs() + kLoginDeadlineMs);
}

void CTcpSocket::OnBound()
{
    SetDeadline(0);
    GrowReceiveBuffer(); // on the worker, once the current OnData is over
}

int CTcpSocket::AttachSub(CUserConn* user, uint32_t subId)
{
    if (!user || !user->InsertSub(subId, this))
        return -1;
    static const uint8_t kHeartbeat[32] = {0xB1};
    SetHeartbeat(kHeartbeat);
    SetRecvTimeoutCheck(0);
    return 0;
}
