#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "net/ITPListener.h"
#include "net/TPTCPClient.h"
#include "tools/CAutoBuffer.h"

class CSvrNetMdl;
class CUserConn;
class CDataCenter;
class TPEngine;

// One client connection of a simulated device: cuts the received stream into messages
// and hands each to the router. Its role, key, sub id and alive flag belong to the
// device's connection registry and change only under the registry's connection lock;
// they are written on this connection's own worker (login, sub-login) or under that lock
// elsewhere, so the connection's own worker may read them without it.
class CTcpSocket : public NET_TOOL::ITPListener, public NET_TOOL::TPTCPClient {
public:
    static constexpr int kReceiveBufferSize = 102400;
    static constexpr int kHeartbeatSeconds = 10;
    // Until it logs in, a connection gets a small receive buffer (grown on demand) and
    // 60 s from its accept, whatever it sends: keep-alives before login go unanswered, so
    // they are no sign of a client.
    static constexpr int kUnboundReceiveBufferSize = 4096;
    static constexpr int kLoginDeadlineMs = 60000;

    enum Role { ROLE_UNBOUND = 0, ROLE_MAIN = 1, ROLE_SUB = 2 };

    // `key` is unique and non-zero for the device's life (CDevice::NextConnectionKey).
    CTcpSocket(TPEngine* engine, uint32_t key);
    ~CTcpSocket() override;

    int OnData(void* context, SOCKET socket, char* buffer, int bytesBuffered) override;
    int OnSendDone(void* context, SOCKET socket, int id) override;
    int OnDisconnect(void* context, SOCKET socket) override;
    int OnConnect(void* context, SOCKET socket) override;
    int OnAccept(void* context, SOCKET socket, const char* ipText, int port) override;

    // One framed message (header and body). Virtual so that the framing can be tested alone.
    virtual int OnPacket(CSvrNetMdl* owner, unsigned char* message, int length);

    using NET_TOOL::TPTCPClient::Send;
    using NET_TOOL::TPTCPClient::SetHeartbeat;
    // Queues a reference to `buffer` (a reply or an alarm report); 0, or the transport's
    // negative code. One that is not queued (the connection is closing) is counted on the
    // connection and the device, and the first of each connection is logged.
    int Send(CAutoBuffer* buffer);
    // Queues the chunks of one frame (TPTCPClient::SendStreamParts): they never hold back
    // reading (CUserConn drops media itself), and when nothing waits the calling thread
    // writes them at once. Virtual so that the media path can be tested alone.
    virtual int SendMediaChunks(TPSendItem* chunks, int count, int* queued);
    int LostReplies() const { return m_lostReplies.load(std::memory_order_relaxed); }
    // Installs a copy of the 32-byte packet as the heartbeat, every 10 seconds.
    int SetHeartbeat(const uint8_t* packet32);
    // Accepted: the unbound limits above. Before the socket is adopted.
    void StartUnbound();
    // Logged in or attached as a sub-connection: the full buffer and no deadline.
    void OnBound();
    // Called on the connection that becomes a sub-connection, under the connection lock.
    // 0 attached, -1 the sub id is taken.
    int AttachSub(CUserConn* user, uint32_t subId);

    void SetOwner(CSvrNetMdl* owner) { m_owner = owner; }
    CSvrNetMdl* Owner() const { return m_owner; }
    void SetPeer(const char* ipText, int port);
    const char* PeerIp() const { return m_peerIp; }
    int PeerPort() const { return m_peerPort; }

    uint32_t Key() const { return m_key; }
    int SubId() const { return m_subId; }
    int GetRole() const { return m_role; }
    bool IsAlive() const { return m_alive != 0; }

    // Media sending state, used only by the media path (CUserConn::Send) under mediaLock,
    // which keeps the chunks of one frame together when two channels feed one connection.
    // Lock order: docs/architecture.md (Locks).
    std::mutex mediaLock;
    uint8_t mediaDropFlag = 0;
    uint32_t videoFrameCounter = 0;

private:
    friend class CDataCenter;

    CSvrNetMdl* m_owner = nullptr;
    // Framing state, valid during one OnData call.
    int m_bytesBuffered = 0;
    int m_bytesConsumed = 0;
    char* m_buffer = nullptr;

    int m_alive = 1;
    uint32_t m_key;
    int m_subId = 0;
    int m_role = ROLE_UNBOUND;
    char m_peerIp[32] = {};
    int m_peerPort = 0;
    std::atomic<int> m_lostReplies{0};
};
