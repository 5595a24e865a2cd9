#include "device/routing/CInnerWorkStream.h"

#include <cstdlib>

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
    replyBuffer = nullptr;
    int length = 0;
    unsigned char* bytes = message ? message->Encode(&length) : nullptr;
    reply.message = std::move(message);
    if (!bytes)
        return -1;
    CAutoBuffer* buffer = CreateAutoBuffer(length, bytes, false);
    if (!buffer) {
        std::free(bytes);
        return -1;
    }
    replyBuffer = buffer;
    return 0;
}
