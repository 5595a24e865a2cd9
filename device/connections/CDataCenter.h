#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "tools/CReadWriteMutex.h"

class CAutoBuffer;
class CDevice;
class CTcpSocket;
class CUserConn;

// The device's connection registry: unbound connections, logged-in clients and the
// queue of closed connections that the reaper thread frees.
//
// No connection is closed (detached from its worker) while either lock here is held.
// Lock order: docs/architecture.md (Locks).
class CDataCenter {
public:
    static constexpr int kProtocolVersion = 5;

    CDataCenter(CDevice* device, int channelCount);
    // Frees the maps only: CloseAll must have run.
    ~CDataCenter();
    CDataCenter(const CDataCenter&) = delete;
    CDataCenter& operator=(const CDataCenter&) = delete;

    int AddUnbound(CTcpSocket* connection);
    // 0 when the connection became a main connection, -1 when nothing changed.
    int OnLogin(CTcpSocket* connection);
    // 0 when the connection became the sub-connection (mainKey, subId), -1 when nothing
    // changed (unknown key, connection not unbound, sub id taken).
    int OnSubLogin(CTcpSocket* connection, uint32_t mainKey, int subId);
    int OnClose(CTcpSocket* connection);
    int OnDelConn(uint32_t mainKey, int subId);
    int CloseAll();
    int OnTimer();
    // Closes and frees the queued connections and forgets their subscriptions (alarm
    // subscribers only when asked: Stop's last drain runs under the alarm lock).
    int DrainDeleteQueue(bool forgetAlarmSubscribers = true);
    // -1 for a null buffer or a key no logged-in client has; else CUserConn::Send.
    int SendTo(uint32_t key, int subId, CAutoBuffer* buffer);

    // A connection that one message goes to again and again (a channel's subscriber).
    struct Recipient {
        uint32_t key;
        int subId;
        CTcpSocket* connection = nullptr; // as last resolved; null: none
    };
    // The recipients' lookups, kept between calls while no connection joins or leaves.
    struct RecipientList {
        std::vector<Recipient> recipients;
        uint64_t resolvedAt = 0; // a registry generation; 0: never resolved
    };
    // SendTo for every recipient in order, under one hold of the connection lock.
    void SendToAll(RecipientList& list, CAutoBuffer* buffer);
    // Buffers waiting on the connection (key, sub id), -1 when there is none.
    int SendQueueLength(uint32_t key, int subId);
    // Bytes of replies waiting on it (what holds back its reading), -1 when there is none.
    int64_t HeldBytes(uint32_t key, int subId);

    // Held by the listener while it attaches an accepted connection to a worker: from
    // that moment the connection may close and be queued, but it is not freed before the
    // attach has returned.
    std::mutex& AttachLock() { return m_attachLock; }

    int ChannelCount() const { return m_channelCount; }
    int ProtocolVersion() const { return m_protocolVersion; }

    // A reply or alarm report that a connection refused (it was closing).
    void CountLostReply() { m_lostReplies.fetch_add(1, std::memory_order_relaxed); }

    struct Counts {
        size_t unbound = 0;
        size_t users = 0;
        size_t subs = 0;
        size_t queued = 0;
        uint64_t lostReplies = 0;
        size_t receiveBufferBytes = 0; // of every registered connection
    };
    Counts GetCounts();

private:
    void Enqueue(std::deque<CTcpSocket*>& listed);
    // (key, sub id) as SendTo resolves it; the connection lock held.
    CTcpSocket* FindLocked(uint32_t key, int subId);

    const int m_channelCount;
    CDevice* const m_device;
    std::map<uint32_t, CTcpSocket*> m_unbound;
    std::map<uint32_t, std::unique_ptr<CUserConn>> m_users;
    QVTools::CReadWriteMutex m_connectionLock;
    // Bumped under the write lock whenever a client or sub-connection joins or leaves: a
    // connection resolved at an older value may have been freed since.
    uint64_t m_generation = 1;
    std::deque<CTcpSocket*> m_deleteQueue;
    std::mutex m_deleteQueueLock;
    std::mutex m_attachLock;
    const int m_protocolVersion = kProtocolVersion;
    std::atomic<uint64_t> m_lostReplies{0};
};
