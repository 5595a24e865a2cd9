#include "device/modules/CSvrNetMdl.h"

#include <cstring>
#include <new>

#include "device/connections/CDataCenter.h"
#include "device/CDevice.h"
#include "device/routing/CInnerWorkStream.h"
#include "device/transport/CTcpListener.h"
#include "device/transport/CTcpSocket.h"

CSvrNetMdl::CSvrNetMdl(CDevice* device) : m_device(device) {}

CSvrNetMdl::~CSvrNetMdl()
{
    Close();
}

int CSvrNetMdl::Listen(int firstPort, TPEngine* engine, const char* ip, int lastPort)
{
    if (lastPort < firstPort)
        lastPort = firstPort;
    const int count = lastPort - firstPort + 1;
    std::vector<std::unique_ptr<CTcpListener>> made;
    try {
        made.reserve(static_cast<size_t>(count));
    } catch (const std::bad_alloc&) {
        return 2;
    }
    for (int i = 0; i < count; ++i) {
        std::unique_ptr<CTcpListener> listener(new (std::nothrow) CTcpListener(engine));
        if (!listener)
            return 2; // the ones made so far close as `made` goes
        listener->SetOwner(this);
        if (listener->Listen(ip, firstPort + i) != 0)
            return 6;
        made.push_back(std::move(listener));
    }
    for (auto& listener : made)
        m_listeners.push_back(std::move(listener));
    if (ip) {
        std::strncpy(m_ip, ip, sizeof m_ip - 1);
        m_ip[sizeof m_ip - 1] = '\0';
    }
    return 0;
}

int CSvrNetMdl::Close()
{
    for (auto& listener : m_listeners)
        listener->Close();
    m_listeners.clear();
    if (CDataCenter* center = m_device ? m_device->DataCenter() : nullptr)
        center->CloseAll();
    return 0;
}

int CSvrNetMdl::OnReply(CRefPtr<CInnerWorkStream> item)
{
    if (!item || !item->reply.message)
        return 0;
    if (!item->replyBuffer)
        return -1;
    if (item->replyToOrigin) {
        if (item->origin)
            item->origin->Send(item->replyBuffer.get());
        return 0;
    }
    if (CDataCenter* center = m_device ? m_device->DataCenter() : nullptr)
        center->SendTo(item->connectionKey, item->subId, item->replyBuffer.get());
    return 0;
}
