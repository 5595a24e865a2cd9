#include "device/routing/CInnerWorkStream.h"

#include "protocol/PduBuffer.h"

CInnerWorkStream::CInnerWorkStream(uint32_t key, int sub, CTcpSocket* from, bool loggedIn)
    : connectionKey(key), subId(sub), origin(from), originLoggedIn(loggedIn)
{
}

CInnerWorkStream::~CInnerWorkStream()
{
    m_route.clear();
    replyBuffer = nullptr;
    reply.message.reset();
    request.message.reset();
}

int CInnerWorkStream::PopRoute()
{
    if (m_route.empty())
        return 0;
    int id = m_route.front();
    m_route.pop_front();
    return id;
}

void CInnerWorkStream::PushRoute(int moduleId)
{
    m_route.push_back(moduleId);
}

int CInnerWorkStream::SetReply(std::unique_ptr<IPDU> message)
{
    replyBuffer = message ? EncodeBuffer(*message) : nullptr;
    reply.message = std::move(message);
    return replyBuffer ? 0 : -1;
}
