/*
 * Creates sockets and ties them to an engine worker through an attach token. CreateSocket binds,
 * sizes and publishes the descriptor; AttachToWorker picks a worker, which fills in the token;
 * DetachFromWorker takes the token back and closes the descriptor. A token of 0 means not
 * attached, and refresh requests are then dropped. The worker index has a meaning only together
 * with a token.
 */
#include "net/TPObject.h"

#include "net/TPEngine.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace NET_TOOL {

TPObject::TPObject(TPEngine* engine) : m_context(engine), m_engine(engine) {}

TPObject::~TPObject() = default;

int TPObject::AttachToWorker(SOCKET socket, IIODriver* driver, bool dedicated)
{
    if (!m_engine || socket == INVALID_SOCKET || !driver || m_engine->WorkerCount() == 0)
        return -1;
    if (m_attachToken.load(std::memory_order_acquire) != 0)
        return -1;
    // With 5 workers a dedicated socket goes to index 4.
    int index = dedicated ? m_engine->WorkerCount() - 1 : m_engine->LeastLoadedWorker();
    // Stored before Add, since a thread that finds a token goes straight on to this index; the
    // other order could send its request to the wrong worker.
    m_workerIndex.store(index, std::memory_order_release);
    // Published by the worker itself: a Send from another thread while this thread is
    // still on its way out of Add must find the token, or its buffer waits without write
    // interest until the next receive.
    return m_engine->Worker(index)->Add(driver, &m_attachToken) != 0 ? 0 : -1;
}

int TPObject::DetachFromWorker(SOCKET socket, IIODriver* driver)
{
    if (m_engine && driver) {
        // The exchange hands the token to one caller only, so a second detach removes nothing.
        // Removal comes before the close: a closed descriptor number can be reused at once, and
        // the worker would then poll a stranger's socket.
        uint64_t token = m_attachToken.exchange(0, std::memory_order_acq_rel);
        if (token != 0)
            m_engine->Worker(GetWorkerIndex())->Remove(token);
    }
    if (socket != INVALID_SOCKET)
        close(socket);
    return 0;
}

int TPObject::WakeWorker()
{
    if (m_engine) {
        if (TPWorker* worker = m_engine->Worker(GetWorkerIndex()))
            worker->Wake();
    }
    return 0;
}

void TPObject::RequestPollRefresh()
{
    uint64_t token = m_attachToken.load(std::memory_order_acquire);
    if (m_engine && token != 0)
        m_engine->Worker(GetWorkerIndex())->RequestRefresh(token);
}

void TPObject::RequestPollRefreshAfter(int delayMs)
{
    uint64_t token = m_attachToken.load(std::memory_order_acquire);
    if (m_engine && token != 0)
        m_engine->Worker(GetWorkerIndex())->RequestRefreshAfter(token, delayMs);
}

int TPObject::SetRecvTimeoutCheck(int on)
{
    m_recvTimeoutCheck.store(on, std::memory_order_relaxed);
    return 0;
}

void TPObject::SetBufferSizes(int receiveBytes, int sendBytes)
{
    m_recvBufferSize = receiveBytes;
    m_sendBufferSize = sendBytes;
}

void TPObject::ApplyBufferSizes(SOCKET socket) const
{
    // Zero or less leaves the system's default size in place.
    if (m_recvBufferSize > 0)
        setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &m_recvBufferSize, sizeof m_recvBufferSize);
    if (m_sendBufferSize > 0)
        setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &m_sendBufferSize, sizeof m_sendBufferSize);
}

int TPObject::NextLocalPort()
{
    return m_engine ? m_engine->NextLocalPort() : 0;
}

int TPObject::GetLocalIP(char* out)
{
    if (!out)
        return -1;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return -1;
    int result = -1;
    for (ifaddrs* it = list; it; it = it->ifa_next) {
        // An interface without an address has a null ifa_addr.
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET)
            continue;
        if (!(it->ifa_flags & IFF_UP) || (it->ifa_flags & IFF_LOOPBACK))
            continue;
        const auto* address = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
        if (inet_ntop(AF_INET, &address->sin_addr, out, INET_ADDRSTRLEN))
            result = 0;
        // The first match ends the search, even if its conversion failed.
        break;
    }
    freeifaddrs(list);
    return result;
}

namespace {

int Bind(SOCKET socket, uint32_t address, uint16_t port)
{
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = address;
    local.sin_port = port;
    return bind(socket, reinterpret_cast<const sockaddr*>(&local), sizeof local);
}

} // namespace

int TPObject::CreateSocket(int type)
{
    if (GetSocket() != INVALID_SOCKET)
        return -1;
    SOCKET s;
    if (type == 1)
        s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    else if (type == 2)
        s = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
    else
        return -1;
    if (s < 0)
        return -1;
    if (m_reuseAddress) {
        int on = 1;
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }

    // A TCP socket without a local port stays unbound here, and the system picks one at connect.
    if (m_localPort != 0) {
        if (Bind(s, m_localAddress, m_localPort) != 0) {
            close(s);
            return -1;
        }
    } else if (type == 2) {
        if (m_localAddress == 0) {
            char text[INET_ADDRSTRLEN];
            in_addr address{};
            if (GetLocalIP(text) != 0 || inet_pton(AF_INET, text, &address) != 1) {
                close(s);
                return -1;
            }
            m_localAddress = address.s_addr;
        }
        bool bound = false;
        // The engine deals 5000 even ports (10000, 10002 up to 19998, then 10000 again), so 10000
        // attempts cover the range twice if no other socket draws from it. Without an engine the
        // port is 0 and the system chooses.
        for (int attempt = 0; attempt < 10000 && !bound; ++attempt) {
            m_localPort = htons(static_cast<uint16_t>(NextLocalPort()));
            bound = Bind(s, m_localAddress, m_localPort) == 0;
        }
        if (!bound) {
            close(s);
            return -1;
        }
    }
    ApplyBufferSizes(s);
    // Published last, so other threads never see a descriptor that is still unbound or about to be
    // closed by a failed bind.
    SetSocket(s);
    return 0;
}

} // namespace NET_TOOL
