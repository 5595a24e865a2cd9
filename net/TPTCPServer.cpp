#include "net/TPTCPServer.h"

#include "net/TPDescriptorReserve.h"
#include "tools/DebugOutput.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace NET_TOOL {

namespace {

uint64_t SteadyMs()
{
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

} // namespace

TPTCPServer::TPTCPServer(TPEngine* engine, ITPListener* listener) : TPObject(engine)
{
    m_listener = listener;
    // A device must listen again at once after a stop, with old connections in TIME_WAIT.
    m_reuseAddress = true;
}

TPTCPServer::~TPTCPServer()
{
    Close();
}

int TPTCPServer::Listen(const char* ip, int port)
{
    // Port 0 would make the kernel pick a port nobody asked for.
    if (port <= 0 || port > 65535 || GetSocket() != INVALID_SOCKET)
        return -1;
    uint32_t address = INADDR_ANY;
    if (ip) {
        in_addr parsed{};
        if (inet_pton(AF_INET, ip, &parsed) != 1)
            return -1;
        address = parsed.s_addr;
    }
    m_localAddress = address;
    m_localPort = htons(static_cast<uint16_t>(port));
    if (CreateSocket(1) != 0)
        return -1;
    SOCKET s = GetSocket();
    // The largest backlog the kernel grants: a burst of connects must wait in the queue,
    // not be dropped and retried by the clients a second later.
    if (listen(s, SOMAXCONN) != 0 || AttachToWorker(s, this, true) != 0) {
        DetachFromWorker(s, nullptr);
        SetSocket(INVALID_SOCKET);
        return -1;
    }
    TPDescriptorReserve::Acquire();
    m_holdsReserve = true;
    return 0;
}

int TPTCPServer::Close()
{
    SOCKET s = GetSocket();
    DetachFromWorker(s, this);
    SetSocket(INVALID_SOCKET);
    if (m_holdsReserve) {
        m_holdsReserve = false;
        TPDescriptorReserve::Release();
    }
    return 0;
}

int TPTCPServer::FillFdSets(TPPollInterest* interest)
{
    interest->fd = GetSocket();
    interest->events = 0;
    if (interest->fd == INVALID_SOCKET)
        return 0;
    uint64_t until = m_pausedUntil.load();
    uint64_t now = SteadyMs();
    if (until > now) {
        RequestPollRefreshAfter(static_cast<int>(until - now));
        return 0;
    }
    interest->events = POLLIN;
    return 0;
}

int TPTCPServer::HandleIO(short revents)
{
    SOCKET s = GetSocket();
    if (s == INVALID_SOCKET || !(revents & (POLLIN | POLLERR | POLLHUP)))
        return 0;
    // Until the backlog is empty, but bounded: the worker's other sockets wait meanwhile.
    for (int accepts = 0; accepts < kAcceptsPerPass; ++accepts) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        SOCKET accepted = accept4(s, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (accepted < 0) {
            int error = errno;
            if (error == EINTR || error == ECONNABORTED)
                continue;
            if (error == EMFILE || error == ENFILE) {
                int refused = TPDescriptorReserve::RefuseOne(s);
                if (refused > 0)
                    continue;
                if (refused == 0)
                    return 0;
            }
            if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
                DebugOutputF("TPTCPServer: accept failed (errno %d), pausing accepts\n", error);
                m_pausedUntil.store(SteadyMs() + kAcceptPauseMs);
                RequestPollRefreshAfter(kAcceptPauseMs);
            }
            return 0; // EAGAIN: the backlog is empty
        }
        int on = 1;
        setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        ApplyBufferSizes(accepted);
        char ipText[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &peer.sin_addr, ipText, sizeof ipText);
        int verdict = m_listener ? m_listener->OnAccept(m_context, accepted, ipText, ntohs(peer.sin_port)) : 1;
        if (verdict == 1)
            close(accepted);
    }
    return TP_IO_BUSY; // more may be pending: poll again without sleeping
}

} // namespace NET_TOOL
