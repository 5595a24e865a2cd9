/*
 * Opens a UDP socket for broadcast and leaves polling, sending and closing to the base class.
 * OpenBound stores a local address and port, then goes through Open. SetBroadcastAddress must come
 * first, because Open copies that address into the destination.
 */
#include "net/TPMulticastClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace NET_TOOL {

TPMulticastClient::TPMulticastClient(TPEngine* engine, int receiveBufferSize, ITPListener* listener)
    : TPUDPClient(engine, receiveBufferSize, listener), m_broadcastAddress(htonl(INADDR_BROADCAST))
{
}

TPMulticastClient::~TPMulticastClient()
{
    CloseUdp();
}

int TPMulticastClient::Close()
{
    return CloseUdp();
}

int TPMulticastClient::SetBroadcastAddress(const char* ip)
{
    in_addr parsed{};
    if (!ip || inet_pton(AF_INET, ip, &parsed) != 1)
        return -1;
    m_broadcastAddress = parsed.s_addr;
    return 0;
}

int TPMulticastClient::OpenBound(const char* localIp, int localPort, const char* ip, int port)
{
    if (StoreLocal(localIp, localPort) != 0)
        return -1;
    return Open(ip, port);
}

int TPMulticastClient::Open(const char* /*ip*/, int port)
{
    if (port <= 0 || port > 65535 || GetSocket() != INVALID_SOCKET)
        return -1;
    SOCKET s = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -1;
    int on = 1;
    // Takes effect only before bind. On Linux it lets UDP sockets that all set it share one port.
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (m_localAddress != 0 && m_localPort != 0) {
        local.sin_addr.s_addr = m_localAddress;
        local.sin_port = m_localPort;
    } else {
        // Taken unless both local address and port are set. The stored address is 0, so a later
        // Open lands here again and follows its own port.
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        local.sin_port = htons(static_cast<uint16_t>(port));
        m_localAddress = local.sin_addr.s_addr;
        m_localPort = local.sin_port;
    }
    if (bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        close(s);
        return -1;
    }
    setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    // The destination is stored before SetSocket, so a thread that sees the socket also sees where
    // to send.
    m_remoteAddress.store(m_broadcastAddress);
    m_remotePort.store(htons(static_cast<uint16_t>(port)));
    ApplyBufferSizes(s);
    SetSocket(s);
    return FinishOpen();
}

} // namespace NET_TOOL
