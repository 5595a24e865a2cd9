/*
 * Carries one device connection from opening to its end. OnData cuts the received bytes into
 * messages, and OnMessage sends media through the joiner to the login and offers other messages to
 * the reply slot, where a requesting thread may be waiting. Arriving data renews m_lastReceive,
 * which Tick reads to judge silence. Once m_closing is set, further data is ignored and the end is
 * not passed on as a loss.
 */
#include "sdk/zadizuri/CZdzConnection.h"

#include <cstdlib>
#include <cstring>

#include "net/NetClock.h"
#include "protocol/CCmdParser.h"
#include "protocol/IPDU.h"
#include "protocol/PduBuffer.h"
#include "protocol/PduBytes.h"
#include "protocol/PduHeader.h"
#include "protocol/messages/CReqKeeplive.h"
#include "sdk/zadizuri/CZdzLogin.h"
#include "tools/CAutoBuffer.h"

namespace {

// Lets code reached from a callback find out that it is in one, as CZdzLogin::Shutdown does before
// it waits.
thread_local CZdzConnection* t_current = nullptr;

// Marks the calling thread as inside a connection's callback.
class CurrentScope {
public:
    explicit CurrentScope(CZdzConnection* connection) : m_previous(t_current) { t_current = connection; }
    ~CurrentScope() { t_current = m_previous; }

private:
    // Restored on leaving, so a callback nested in another hands the outer one its value back.
    CZdzConnection* m_previous;
};

} // namespace

CZdzConnection::CZdzConnection(TPEngine* engine, std::weak_ptr<CZdzLogin> login, bool main, int mediaChannel)
    : TPTCPClient(engine, kReceiveBufferSize, static_cast<NET_TOOL::ITPListener*>(this)),
      m_login(std::move(login)), m_main(main), m_mediaChannel(mediaChannel), m_lastReceive(NET_TOOL::NetClockNowMs())
{
    m_context = this;
    // Silence is judged here, on the main connection only: the device keeps its
    // sub-connections alive with heartbeats of its own.
    SetRecvTimeoutCheck(0);
}

CZdzConnection::~CZdzConnection()
{
    // Must come before the members are destroyed, since the callbacks use m_reply and m_joiner.
    Close();
}

CZdzConnection* CZdzConnection::Current()
{
    return t_current;
}

int CZdzConnection::Open(const char* ip, int port)
{
    // The silence limit counts from this attempt and not from construction.
    m_lastReceive.store(NET_TOOL::NetClockNowMs());
    if (Connect(ip, port, kConnectTimeoutMs) != 0)
        return -1;
    if (m_main) {
        CReqKeeplive keepAlive;
        CRefPtr<CAutoBuffer> packet = EncodeBuffer(keepAlive);
        if (!packet)
            return -1;
        SetHeartbeat(packet, kKeepAliveSeconds);
    }
    return 0;
}

int CZdzConnection::SendPdu(IPDU& message)
{
    CRefPtr<CAutoBuffer> buffer = EncodeBuffer(message);
    return buffer ? Send(0, buffer) : -1;
}

int CZdzConnection::Close()
{
    m_closing.store(true);
    return TPTCPClient::Close();
}

void CZdzConnection::Tick()
{
    if (m_closing.load() || !IsConnected())
        return;
    const uint64_t now = NET_TOOL::NetClockNowMs();
    const uint64_t last = m_lastReceive.load();
    // OnData may store a newer time after `now` was read. Without now > last the unsigned
    // difference would then wrap to a huge value and end a working connection.
    if (m_main && now > last && now - last > kMainSilenceMs) {
        Lose("no data for 30 s");
        return;
    }
    OnTimer(); // the keep-alive when due
}

void CZdzConnection::Lose(const char* reason)
{
    if (m_closing.load())
        return;
    if (auto login = m_login.lock())
        login->Lose(reason);
}

int CZdzConnection::OnData(void*, SOCKET, char* buffer, int bytesBuffered)
{
    CurrentScope scope(this);
    m_lastReceive.store(NET_TOOL::NetClockNowMs());
    // This pointer keeps the login alive while its callbacks run below.
    auto login = m_login.lock();
    if (!login || m_closing.load())
        return 0;
    int consumed = 0;
    for (;;) {
        // A result of 0 means the next message is not complete yet. With 250 bytes holding two
        // messages of 100, the loop consumes 200, the last 50 move to the front of the buffer and
        // 50 is returned as the amount kept.
        auto* start = reinterpret_cast<uint8_t*>(buffer + consumed);
        // A device's reply may be longer than any request: the bound is the buffer.
        const int total = PduHeader::NextMessageLength(start, size_t(bytesBuffered - consumed),
                                                       uint32_t(kReceiveBufferSize - PduHeader::kSize));
        if (total < 0) {
            Lose("a message longer than the receive buffer");
            return 0;
        }
        if (total == 0)
            break;
        OnMessage(*login, start, total);
        consumed += total;
        // Closed from inside a callback: the buffer is gone.
        if (m_closing.load())
            return 0;
    }
    const int left = bytesBuffered - consumed;
    if (left > 0 && consumed > 0)
        std::memmove(buffer, buffer + consumed, size_t(left));
    return left;
}

void CZdzConnection::OnMessage(CZdzLogin& login, uint8_t* message, int length)
{
    const uint8_t command = message[0];
    if (command == PDU_CMD_REALPLAY_DATA) {
        // Read anew for each message, because the login may set the channel after the connection
        // is open.
        const int channel = m_mediaChannel.load();
        if (channel < 0)
            return;
        m_joiner.Push(message + PduHeader::kSize, size_t(length - PduHeader::kSize),
                      [&](const uint8_t* block, size_t blockLength) { login.OnMedia(channel, block, blockLength); });
        return;
    }
    // The type separates replies that share a command: a text is told by its parsed code, the two
    // information replies by byte 8. Other commands match on the command alone.
    int type = CZdzReplySlot::kAnyType;
    if (command == PDU_CMD_TEXT) {
        CCmdParser parser;
        parser.Classify(message, length, 0);
        type = int(parser.code);
    } else if (command == PDU_CMD_SYSINFO_REPLY || command == PDU_CMD_CHANNEL_INFO_REPLY) {
        type = PduByte(message, length, 8);
    }
    m_reply.Offer(command, type, message, length); // anything unasked is dropped
}

int CZdzConnection::OnDisconnect(void*, SOCKET)
{
    CurrentScope scope(this);
    Lose("connection ended");
    return 0;
}
