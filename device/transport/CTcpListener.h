#pragma once
#include "net/ITPListener.h"
#include "net/TPTCPServer.h"

class CSvrNetMdl;
class TPEngine;

// The device's listening socket: every accepted socket becomes an unbound CTcpSocket.
class CTcpListener : public NET_TOOL::ITPListener, public NET_TOOL::TPTCPServer {
public:
    explicit CTcpListener(TPEngine* engine);
    ~CTcpListener() override;

    void SetOwner(CSvrNetMdl* owner) { m_owner = owner; }

    int OnData(void* context, SOCKET socket, char* buffer, int bytesBuffered) override;
    int OnSendDone(void* context, SOCKET socket, int id) override;
    int OnDisconnect(void* context, SOCKET socket) override;
    int OnConnect(void* context, SOCKET socket) override;
    // 0 accepted, 1 rejected (the engine closes the socket).
    int OnAccept(void* context, SOCKET socket, const char* ipText, int port) override;

private:
    CSvrNetMdl* m_owner = nullptr;
};
