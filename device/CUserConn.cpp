/*
 * Groups one client's main connection with its sub-connections, looked up by sub id, and directs
 * sends and timer ticks to them. It holds plain pointers: DetachSub and CollectAll hand them to
 * the caller and forget them without closing or deleting.
 */
#include "device/CUserConn.h"

#include "device/CTcpSocket.h"

CTcpSocket* CUserConn::FindSub(uint32_t subId) const
{
    auto it = m_subs.find(subId);
    return it == m_subs.end() ? nullptr : it->second;
}

bool CUserConn::InsertSub(uint32_t subId, CTcpSocket* connection)
{
    // A taken sub id yields false and keeps the connection already stored, as emplace does not
    // overwrite.
    return m_subs.emplace(subId, connection).second;
}

CTcpSocket* CUserConn::DetachSub(uint32_t subId)
{
    auto it = m_subs.find(subId);
    if (it == m_subs.end())
        return nullptr;
    CTcpSocket* connection = it->second;
    m_subs.erase(it);
    return connection;
}

void CUserConn::CollectAll(std::vector<CTcpSocket*>& out)
{
    if (m_main)
        out.push_back(m_main);
    for (auto& [id, connection] : m_subs)
        out.push_back(connection);
    m_main = nullptr;
    m_subs.clear();
}

void CUserConn::Tick()
{
    // Continue after the last id visited: a tick may take a sub-connection out.
    bool first = true;
    uint32_t last = 0;
    for (;;) {
        auto it = first ? m_subs.begin() : m_subs.upper_bound(last);
        if (it == m_subs.end())
            break;
        first = false;
        last = it->first;
        it->second->OnTimer();
    }
    // Main goes last: its tick may end in the registry erasing this object, so nothing here is
    // touched afterwards.
    if (CTcpSocket* main = m_main)
        main->OnTimer();
}

int CUserConn::Send(int subId, CAutoBuffer* buffer)
{
    CTcpSocket* target = subId == 0 ? m_main : FindSub(static_cast<uint32_t>(subId));
    if (!target || !buffer)
        return -1;
    return target->Send(buffer);
}
