/*
 * Carries datagrams between one remote peer and a listener, on a socket that a worker thread
 * drives. Opening checks the addresses, creates the socket, stores the peer and only then
 * attaches, so the worker starts with the peer in place. SendTo only queues: FillFdSets tells the
 * worker that there is something to write, and HandleIO then sends one datagram a pass through
 * WriteHead. m_sendLock guards the queue, while the peer's address and port are atomics.
 */
#include "net/TPUDPClient.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <new>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace NET_TOOL {

TPUDPClient::TPUDPClient(TPEngine* engine, int receiveBufferSize, ITPListener* listener)
    : TPObject(engine), m_receiveBufferSize(receiveBufferSize)
{
    m_listener = listener;
}

TPUDPClient::~TPUDPClient()
{
    // Calls CloseUdp directly, since a virtual Close could not reach a derived class's override
    // from here. It must run while the queue, its lock and the receive buffer still exist.
    CloseUdp();
}

int TPUDPClient::StoreLocal(const char* localIp, int localPort)
{
    if (localIp) {
        in_addr parsed{};
        if (inet_pton(AF_INET, localIp, &parsed) != 1)
            return -1;
        m_localAddress = parsed.s_addr;
    }
    if (localPort > 65535)
        return -1;
    // A port of 0 or less is accepted and leaves m_localPort as it was.
    if (localPort > 0)
        m_localPort = htons(static_cast<uint16_t>(localPort));
    return 0;
}

int TPUDPClient::OpenBound(const char* localIp, int localPort, const char* remoteIp, int remotePort)
{
    if (StoreLocal(localIp, localPort) != 0)
        return -1;
    return Open(remoteIp, remotePort);
}

int TPUDPClient::Open(const char* remoteIp, int remotePort)
{
    // Stays 0 when remoteIp is null, which the I/O methods read as "no peer yet".
    uint32_t remote = 0;
    if (remoteIp) {
        in_addr parsed{};
        if (inet_pton(AF_INET, remoteIp, &parsed) != 1)
            return -1;
        remote = parsed.s_addr;
    }
    if (remotePort < 0 || remotePort > 65535)
        return -1;
    if (CreateSocket(2) != 0)
        return -1;
    m_remoteAddress.store(remote);
    m_remotePort.store(htons(static_cast<uint16_t>(remotePort)));
    return FinishOpen();
}

int TPUDPClient::FinishOpen()
{
    SOCKET s = GetSocket();
    if (m_receiveBufferSize > 0)
        m_receiveBuffer.reset(new (std::nothrow) char[static_cast<size_t>(m_receiveBufferSize)]);
    // A receive size of 0 or less allocates nothing, so the open fails here just as it does when
    // memory runs out.
    if (!m_receiveBuffer || AttachToWorker(s, this, false) != 0) {
        DetachFromWorker(s, nullptr);
        SetSocket(INVALID_SOCKET);
        m_receiveBuffer.reset();
        return -1;
    }
    return 0;
}

int TPUDPClient::SendTo(int id, CRefPtr<CAutoBuffer> buffer)
{
    if (!buffer)
        return -1;
    bool wasEmpty;
    {
        std::lock_guard<std::mutex> send(m_sendLock);
        size_t n = m_sendQueue.size();
        // The size is taken before the push: with a limit of 10, the eleventh buffer still goes in
        // and the twelfth gets -3.
        if (n > static_cast<size_t>(m_sendQueueLimit))
            return -3;
        try {
            TPSendItem item;
            item.id = id;
            item.socket = GetSocket();
            item.buffer = std::move(buffer);
            m_sendQueue.push_back(std::move(item));
        } catch (const std::bad_alloc&) {
            return -1;
        }
        wasEmpty = n == 0;
    }
    // Only the first buffer needs to ask for write interest; while the queue holds anything,
    // FillFdSets keeps requesting POLLOUT by itself.
    if (wasEmpty)
        RequestPollRefresh();
    return 0;
}

int TPUDPClient::FillFdSets(TPPollInterest* interest)
{
    interest->fd = GetSocket();
    interest->events = 0;
    if (interest->fd == INVALID_SOCKET || !m_receiveBuffer)
        return 0;
    interest->events = POLLIN;
    // Without a peer yet, queued datagrams wait for the first sender.
    if (m_remoteAddress.load() == 0)
        return 0;
    std::lock_guard<std::mutex> send(m_sendLock);
    if (!m_sendQueue.empty())
        interest->events |= POLLOUT;
    return 0;
}

int TPUDPClient::HandleIO(short revents)
{
    SOCKET s = GetSocket();
    if (s == INVALID_SOCKET || !m_receiveBuffer)
        return 0;
    int busy = 0;
    // An error is collected by reading too: recvfrom returns the pending socket error and clears
    // it, so poll does not report it again at once.
    if (revents & (POLLIN | POLLERR)) {
        sockaddr_in from{};
        socklen_t length = sizeof from;
        ssize_t n;
        do {
            n = recvfrom(s, m_receiveBuffer.get(), static_cast<size_t>(m_receiveBufferSize), 0,
                         reinterpret_cast<sockaddr*>(&from), &length);
        } while (n < 0 && errno == EINTR);
        if (n > 0) {
            busy = TP_IO_BUSY;
            if (m_remoteAddress.load() == 0) {
                // The port goes in before the address, because a non-zero address is the sign that
                // the peer is known. A reader that sees the address must find its port.
                m_remotePort.store(from.sin_port);
                m_remoteAddress.store(from.sin_addr.s_addr);
            }
            // Every datagram is framed on its own: a tail kept for the next one would
            // corrupt it (this socket also hears its own broadcasts).
            if (m_listener)
                m_listener->OnData(m_context, s, m_receiveBuffer.get(), static_cast<int>(n));
            // OnData may have closed this client, which frees the buffer and gives up the socket,
            // so nothing below may use s.
            if (GetSocket() != s || !m_receiveBuffer)
                return busy;
        }
    }
    if (revents & POLLOUT)
        busy |= WriteHead(s);
    return busy;
}

int TPUDPClient::WriteHead(SOCKET s)
{
    int id = 0;
    bool more = false;
    {
        std::lock_guard<std::mutex> send(m_sendLock);
        if (m_sendQueue.empty())
            return 0;
        TPSendItem& item = m_sendQueue.front();
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = m_remoteAddress.load();
        to.sin_port = m_remotePort.load();
        size_t size = item.buffer->GetSize() > 0 ? static_cast<size_t>(item.buffer->GetSize()) : 0;
        ssize_t w;
        do {
            w = sendto(s, item.buffer->GetData(), size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        } while (w < 0 && errno == EINTR);
        // A full socket buffer keeps the datagram for the next writable pass; any other
        // failure drops it.
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return 0;
        id = item.id;
        // The id was copied first because the pop destroys the item. A datagram dropped on an
        // error is popped as well and still reaches OnSendDone.
        m_sendQueue.pop_front();
        more = !m_sendQueue.empty();
    }
    // Called with m_sendLock released, so that the listener can queue its next buffer from the
    // callback; the mutex is not recursive.
    if (m_listener)
        m_listener->OnSendDone(m_context, s, id);
    return more ? TP_IO_BUSY : 0;
}

int TPUDPClient::CloseUdp()
{
    SOCKET s = GetSocket();
    // Detaching comes before the buffer is freed, since HandleIO receives into it on the worker's
    // thread.
    DetachFromWorker(s, this);
    SetSocket(INVALID_SOCKET);
    m_receiveBuffer.reset();
    std::deque<TPSendItem> dropped;
    {
        std::lock_guard<std::mutex> send(m_sendLock);
        // The buffers move to a local queue and are released when it goes out of scope, after the
        // lock is dropped.
        dropped.swap(m_sendQueue);
    }
    return 0;
}

int TPUDPClient::Close()
{
    return CloseUdp();
}

} // namespace NET_TOOL
