/*
 * Moves connections through their registered life: AddUnbound lists one, OnLogin makes it a
 * client's main connection or OnSubLogin hangs it under a client, and OnClose or OnDelConn takes
 * it out and queues it. DrainDeleteQueue later closes and frees what was queued, while CloseAll
 * empties the registry in one go. The maps and the generation change under the write side of
 * m_connectionLock; sends and lookups share the read side. The delete queue has its own lock,
 * taken inside that one or alone.
 */
#include "device/connections/CDataCenter.h"

#include <new>
#include <utility>
#include <vector>

#include "device/media/CChannel.h"
#include "device/CDevice.h"
#include "device/transport/CTcpSocket.h"
#include "device/connections/CUserConn.h"

using QVTools::CReadWriteMutexLock;

CDataCenter::CDataCenter(CDevice* device, int channelCount) : m_channelCount(channelCount), m_device(device) {}

// Defined here because destroying the unique_ptr values needs the full CUserConn type, which the
// header only declares.
CDataCenter::~CDataCenter() = default;

int CDataCenter::AddUnbound(CTcpSocket* connection)
{
    CReadWriteMutexLock lock(&m_connectionLock, true, true, false);
    // The generation stays as it is: FindLocked searches logged-in clients only, so an unbound
    // connection alters no cached lookup.
    m_unbound[connection->m_key] = connection;
    return 0;
}

int CDataCenter::OnLogin(CTcpSocket* connection)
{
    CReadWriteMutexLock lock(&m_connectionLock, true, true, false);
    // A connection that closed before its login got the lock is already queued for freeing;
    // entering it in m_users now would leave a dangling pointer there.
    if (!connection->m_alive)
        return -1;
    auto it = m_unbound.find(connection->m_key);
    if (it == m_unbound.end() || it->second != connection)
        return -1;
    // Allocated before anything changes, so a failure leaves the connection unbound as it was.
    std::unique_ptr<CUserConn> user(new (std::nothrow) CUserConn(connection));
    if (!user)
        return -1;
    m_users[connection->m_key] = std::move(user);
    ++m_generation;
    connection->m_role = CTcpSocket::ROLE_MAIN;
    connection->m_subId = 0;
    connection->OnBound();
    m_unbound.erase(it);
    return 0;
}

int CDataCenter::OnSubLogin(CTcpSocket* connection, uint32_t mainKey, int subId)
{
    CReadWriteMutexLock lock(&m_connectionLock, true, true, false);
    if (!connection->m_alive)
        return -1;
    auto user = m_users.find(mainKey);
    if (user == m_users.end())
        return -1;
    auto own = m_unbound.find(connection->m_key);
    if (own == m_unbound.end() || own->second != connection)
        return -1;
    // The last step that can fail, so it comes before the first change made here: on -1 the
    // connection keeps its unbound entry, key and role.
    if (connection->AttachSub(user->second.get(), static_cast<uint32_t>(subId)) != 0)
        return -1;
    m_unbound.erase(own);
    ++m_generation;
    // From now on the key names the client rather than this connection alone; OnClose finds the
    // client by it and the slot by m_subId.
    connection->m_key = mainKey;
    connection->m_role = CTcpSocket::ROLE_SUB;
    connection->m_subId = subId;
    connection->OnBound();
    return 0;
}

int CDataCenter::OnClose(CTcpSocket* connection)
{
    std::deque<CTcpSocket*> listed;
    {
        CReadWriteMutexLock lock(&m_connectionLock, true, true, false);
        // Out of the registry already (queued by an earlier close, a DeleteObject or the
        // main connection's close): nothing here is its to touch, and queueing it again
        // would free it twice.
        if (!connection->m_alive)
            return 0;
        connection->m_alive = 0;
        switch (connection->m_role) {
        case CTcpSocket::ROLE_MAIN: {
            auto it = m_users.find(connection->m_key);
            if (it != m_users.end() && it->second->Main() == connection) {
                std::vector<CTcpSocket*> all;
                // The whole client goes with its main connection. Erasing the entry below frees
                // only the CUserConn, as the connections are plain pointers that live on in the
                // queue.
                it->second->CollectAll(all);
                m_users.erase(it);
                for (CTcpSocket* c : all) {
                    c->m_alive = 0;
                    listed.push_back(c);
                }
            }
            break;
        }
        case CTcpSocket::ROLE_SUB: {
            auto it = m_users.find(connection->m_key);
            uint32_t subId = static_cast<uint32_t>(connection->m_subId);
            // The sub id may belong to a newer connection by now: only this one leaves.
            if (it != m_users.end() && it->second->FindSub(subId) == connection)
                listed.push_back(it->second->DetachSub(subId));
            break;
        }
        default: {
            auto it = m_unbound.find(connection->m_key);
            if (it != m_unbound.end() && it->second == connection) {
                listed.push_back(connection);
                m_unbound.erase(it);
            }
            break;
        }
        }
        // An unbound connection's close counts too, which costs cached recipient lists no more
        // than one extra lookup.
        if (!listed.empty())
            ++m_generation;
        // Queued before the lock is let go: a Stop that takes the lock next finds the
        // connection either in the registry or in the queue, never in neither.
        Enqueue(listed);
    }
    return 0;
}

int CDataCenter::OnDelConn(uint32_t mainKey, int subId)
{
    std::deque<CTcpSocket*> listed;
    {
        CReadWriteMutexLock lock(&m_connectionLock, true, true, false);
        auto it = m_users.find(mainKey);
        // An unknown client or sub id is no error: nothing is queued and the result is still 0.
        if (it != m_users.end())
            if (CTcpSocket* connection = it->second->DetachSub(static_cast<uint32_t>(subId))) {
                connection->m_alive = 0;
                listed.push_back(connection);
                ++m_generation;
            }
        Enqueue(listed);
    }
    return 0;
}

void CDataCenter::Enqueue(std::deque<CTcpSocket*>& listed)
{
    if (!listed.empty()) {
        std::lock_guard<std::mutex> queue(m_deleteQueueLock);
        for (CTcpSocket* c : listed)
            m_deleteQueue.push_back(c);
    }
    if (m_device)
        m_device->SignalReap();
}

int CDataCenter::CloseAll()
{
    std::vector<CTcpSocket*> listed;
    {
        CReadWriteMutexLock lock(&m_connectionLock, true, true, false);
        for (auto& [key, connection] : m_unbound)
            listed.push_back(connection);
        m_unbound.clear();
        for (auto& [key, user] : m_users)
            user->CollectAll(listed);
        m_users.clear();
        ++m_generation;
        // Marked dead before the lock is released, so an OnClose that was waiting for it returns
        // early and does not queue a connection this method is about to delete.
        for (CTcpSocket* c : listed)
            c->m_alive = 0;
    }
    // These skip the queue and are closed here, after the lock is let go, because Close must not
    // run under it.
    for (CTcpSocket* c : listed) {
        std::unique_ptr<CTcpSocket> doomed(c);
        if (doomed)
            doomed->Close();
    }
    // Only a stopping device closes everything: it deletes the alarm module itself, and
    // its second CloseAll runs under the alarm lock.
    DrainDeleteQueue(false);
    return 0;
}

int CDataCenter::OnTimer()
{
    CReadWriteMutexLock lock(&m_connectionLock, true, true, false);
    // One walk per map, continuing after the last key visited: a tick that times a
    // connection out re-enters this lock through OnClose and erases entries.
    bool first = true;
    uint32_t last = 0;
    for (;;) {
        // The position is looked up afresh by key, as a kept iterator could point at an erased
        // entry. With keys 5 and 9, a tick that removes 5 still leads on to 9.
        auto it = first ? m_unbound.begin() : m_unbound.upper_bound(last);
        if (it == m_unbound.end())
            break;
        first = false;
        last = it->first;
        it->second->OnTimer();
    }
    // Resetting first is enough: the old value of last is overwritten before upper_bound reads it
    // again.
    first = true;
    for (;;) {
        auto it = first ? m_users.begin() : m_users.upper_bound(last);
        if (it == m_users.end())
            break;
        first = false;
        last = it->first;
        it->second->Tick();
    }
    return 0;
}

int CDataCenter::DrainDeleteQueue(bool forgetAlarmSubscribers)
{
    // Noted down while the connections still exist and used once they are freed. A client with key
    // 7 and subs 1 and 2 leaves 7 in goneClients and (7,0), (7,1), (7,2) in goneConnections.
    std::vector<uint32_t> goneClients;
    std::vector<std::pair<uint32_t, int>> goneConnections;
    for (;;) {
        CTcpSocket* connection = nullptr;
        {
            std::lock_guard<std::mutex> queue(m_deleteQueueLock);
            if (m_deleteQueue.empty())
                break;
            connection = m_deleteQueue.front();
            m_deleteQueue.pop_front();
        }
        // An accept may still be inside the attach of this very connection.
        { std::lock_guard<std::mutex> attaching(m_attachLock); }
        std::unique_ptr<CTcpSocket> doomed(connection);
        if (doomed) {
            // Only a main connection's end means the client is gone; a sub-connection closed alone
            // leaves the channels' entries for that key in place here.
            if (doomed->GetRole() == CTcpSocket::ROLE_MAIN)
                goneClients.push_back(doomed->Key());
            if (doomed->GetRole() != CTcpSocket::ROLE_UNBOUND)
                goneConnections.emplace_back(doomed->Key(), doomed->SubId());
            doomed->Close();
        }
    }
    // The alarm lock, then the channel locks, then this registry's: none is held here.
    if (forgetAlarmSubscribers && m_device)
        for (auto [key, subId] : goneConnections)
            m_device->ForgetAlarmSubscriber(key, subId);
    // A client's connections are queued together, so all of them are closed by now and
    // none can subscribe again. Channel locks come before this registry's locks; none is
    // held here.
    for (uint32_t key : goneClients)
        for (int i = 0; i < m_channelCount; ++i)
            if (CChannel* channel = m_device ? m_device->GetChannel(i) : nullptr)
                channel->RemoveConnection(key);
    return 0;
}

int CDataCenter::SendTo(uint32_t key, int subId, CAutoBuffer* buffer)
{
    if (!buffer)
        return -1;
    // Held across the send: a connection has to leave the registry under the write lock before it
    // is freed, so the target outlives this call.
    CReadWriteMutexLock lock(&m_connectionLock, false, true, false);
    auto it = m_users.find(key);
    if (it == m_users.end())
        return -1;
    return it->second->Send(subId, buffer);
}

void CDataCenter::SendToAll(RecipientList& list, CAutoBuffer* buffer)
{
    if (!buffer)
        return;
    CReadWriteMutexLock lock(&m_connectionLock, false, true, false);
    // A fresh list holds 0 and the generation starts at 1, so the first call resolves it. Later, a
    // list resolved at 4 is looked up again once a join or leave makes it 5, before an old pointer
    // is used. Code that adds a recipient must set resolvedAt back to 0, or the new entry's null
    // connection is skipped until the next change.
    if (list.resolvedAt != m_generation) {
        for (Recipient& r : list.recipients)
            r.connection = FindLocked(r.key, r.subId);
        list.resolvedAt = m_generation;
    }
    // Results are dropped, so one recipient that refuses the buffer does not keep it from the
    // rest.
    for (const Recipient& r : list.recipients)
        if (r.connection)
            CUserConn::SendOn(r.connection, buffer);
}

CTcpSocket* CDataCenter::FindLocked(uint32_t key, int subId)
{
    auto it = m_users.find(key);
    if (it == m_users.end())
        return nullptr;
    return subId == 0 ? it->second->Main() : it->second->FindSub(static_cast<uint32_t>(subId));
}

int CDataCenter::SendQueueLength(uint32_t key, int subId)
{
    CReadWriteMutexLock lock(&m_connectionLock, false, true, false);
    CTcpSocket* target = FindLocked(key, subId);
    // An idle connection gives 0, so -1 stays distinct as "no such connection".
    return target ? target->GetSendQueueLength() : -1;
}

int64_t CDataCenter::HeldBytes(uint32_t key, int subId)
{
    CReadWriteMutexLock lock(&m_connectionLock, false, true, false);
    CTcpSocket* target = FindLocked(key, subId);
    return target ? target->GetHeldBytes() : -1;
}

CDataCenter::Counts CDataCenter::GetCounts()
{
    Counts counts;
    {
        CReadWriteMutexLock lock(&m_connectionLock, false, true, false);
        counts.unbound = m_unbound.size();
        counts.users = m_users.size();
        for (auto& [key, connection] : m_unbound)
            counts.receiveBufferBytes += size_t(connection->ReceiveBufferCapacity());
        for (auto& [key, user] : m_users) {
            counts.subs += user->SubCount();
            counts.receiveBufferBytes += user->ReceiveBufferBytes();
        }
    }
    // The connection lock is released before the queue lock is taken, so the figures are not one
    // snapshot: a connection closed in between is counted both as registered and as queued.
    counts.lostReplies = m_lostReplies.load(std::memory_order_relaxed);
    std::lock_guard<std::mutex> queue(m_deleteQueueLock);
    counts.queued = m_deleteQueue.size();
    return counts;
}
