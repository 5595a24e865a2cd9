#include "device/transport/CTcpListener.h"

#include <mutex>
#include <new>

#include "device/connections/CDataCenter.h"
#include "device/CDevice.h"
#include "device/modules/CSvrNetMdl.h"
#include "device/transport/CTcpSocket.h"

CTcpListener::CTcpListener(TPEngine* engine) : NET_TOOL::TPTCPServer(engine, this) {}

CTcpListener::~CTcpListener()
{
    Close();
}

int CTcpListener::OnData(void*, SOCKET, char*, int)
{
    return 0;
}

int CTcpListener::OnSendDone(void*, SOCKET, int)
{
    return 0;
}

int CTcpListener::OnDisconnect(void*, SOCKET)
{
    return 0;
}

int CTcpListener::OnConnect(void*, SOCKET)
{
    return 0;
}

int CTcpListener::OnAccept(void*, SOCKET socket, const char* ipText, int port)
{
    CDevice* device = m_owner ? m_owner->Device() : nullptr;
    CDataCenter* center = device ? device->DataCenter() : nullptr;
    if (!center)
        return 1;
    auto* connection = new (std::nothrow) CTcpSocket(GetEngine(), device->NextConnectionKey());
    if (!connection)
        return 1;
    connection->SetPeer(ipText, port);
    connection->SetOwner(m_owner);
    connection->StartUnbound();
    // Registered before the attach: from then on the registry owns it, and a close
    // during the attach queues it, to be freed once the attach is over.
    std::lock_guard<std::mutex> attaching(center->AttachLock());
    center->AddUnbound(connection);
    if (connection->AttachSocket(socket, ipText, port) != 0)
        center->OnClose(connection);
    return 0;
}
