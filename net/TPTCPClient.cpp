#include "net/TPTCPClient.h"

#include "net/NetClock.h"
#include "tools/DebugOutput.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <new>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace NET_TOOL {

namespace {

// More than this in one receive means more is likely waiting: poll again at once.
constexpr int kBusyReceiveBytes = 20480;

bool ParseAddress(const char* text, uint32_t* address)
{
    in_addr parsed{};
    if (!text || inet_pton(AF_INET, text, &parsed) != 1)
        return false;
    *address = parsed.s_addr;
    return true;
}

} // namespace

TPTCPClient::TPTCPClient(TPEngine* engine, int receiveBufferSize, ITPListener* listener)
    : TPObject(engine), m_lastRecvTick(NetClockNowMs()), m_receiveBufferSize(receiveBufferSize)
{
    m_listener = listener;
}

TPTCPClient::~TPTCPClient()
{
    Close();
}

bool TPTCPClient::AllocateReceiveBuffer()
{
    if (m_receiveBufferSize <= 0)
        return false;
    int size = m_initialReceiveSize > 0 && m_initialReceiveSize < m_receiveBufferSize ? m_initialReceiveSize
                                                                                        : m_receiveBufferSize;
    m_receiveBuffer.reset(new (std::nothrow) char[static_cast<size_t>(size)]);
    m_receiveCapacity.store(m_receiveBuffer ? size : 0, std::memory_order_relaxed);
    m_bytesBuffered = 0;
    m_growWanted.store(false, std::memory_order_relaxed);
    return m_receiveBuffer != nullptr;
}

// On the worker, outside OnData: the kept bytes move along.
bool TPTCPClient::GrowBufferTo(int bytes)
{
    if (bytes <= m_receiveCapacity.load(std::memory_order_relaxed))
        return true;
    std::unique_ptr<char[]> grown(new (std::nothrow) char[static_cast<size_t>(bytes)]);
    if (!grown)
        return false;
    if (m_bytesBuffered > 0)
        std::memcpy(grown.get(), m_receiveBuffer.get(), static_cast<size_t>(m_bytesBuffered));
    m_receiveBuffer = std::move(grown);
    m_receiveCapacity.store(bytes, std::memory_order_relaxed);
    return true;
}

int TPTCPClient::AttachSocket(SOCKET socket, const char* ipText, int port)
{
    if (socket == INVALID_SOCKET)
        return -1;
    if (GetSocket() != INVALID_SOCKET) {
        DetachFromWorker(socket, nullptr);
        return -1;
    }
    SetSocket(socket);
    uint32_t address = 0;
    m_remoteAddress.store(ParseAddress(ipText, &address) ? address : 0);
    m_remotePort.store(htons(static_cast<uint16_t>(port)));
    if (!AllocateReceiveBuffer()) {
        DetachFromWorker(socket, nullptr);
        SetSocket(INVALID_SOCKET);
        return -1;
    }
    // Connected before the attach: the worker asks for the poll interest at once.
    {
        std::unique_lock<std::shared_mutex> state(m_stateLock);
        m_connected.store(1);
        m_connectReported = 1;
    }
    m_lastRecvTick.store(NetClockNowMs());
    if (AttachToWorker(socket, this, false) != 0) {
        {
            std::unique_lock<std::shared_mutex> state(m_stateLock);
            m_connected.store(0);
        }
        DetachFromWorker(socket, nullptr);
        SetSocket(INVALID_SOCKET);
        m_receiveBuffer.reset();
        return -1;
    }
    return 0;
}

int TPTCPClient::ConnectTo(const char* localIp, int localPort, const char* remoteIp, int remotePort, int timeoutMs)
{
    uint32_t address = 0;
    if (localIp) {
        if (!ParseAddress(localIp, &address))
            return -1;
        m_localAddress = address;
    }
    if (localPort < 0 || localPort > 65535)
        return -1;
    m_localPort = htons(static_cast<uint16_t>(localPort));
    return Connect(remoteIp, remotePort, timeoutMs);
}

int TPTCPClient::Connect(const char* remoteIp, int remotePort, int timeoutMs)
{
    uint32_t address = 0;
    if (!ParseAddress(remoteIp, &address) || remotePort <= 0 || remotePort > 65535)
        return -1;
    if (CreateSocket(1) != 0)
        return -1;
    SOCKET s = GetSocket();
    auto fail = [&] {
        DetachFromWorker(s, nullptr);
        SetSocket(INVALID_SOCKET);
        m_receiveBuffer.reset();
        return -1;
    };
    if (!AllocateReceiveBuffer())
        return fail();
    m_remoteAddress.store(address);
    m_remotePort.store(htons(static_cast<uint16_t>(remotePort)));
    {
        std::unique_lock<std::shared_mutex> state(m_stateLock);
        m_connected.store(0);
    }

    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = address;
    peer.sin_port = htons(static_cast<uint16_t>(remotePort));
    int rc = connect(s, reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
    if (rc != 0 && errno != EINPROGRESS && errno != EINTR)
        return fail();
    if (rc != 0) {
        pollfd wait{s, POLLOUT, 0};
        int ready;
        do {
            ready = poll(&wait, 1, timeoutMs < 0 ? -1 : timeoutMs);
        } while (ready < 0 && errno == EINTR);
        if (ready <= 0)
            return fail();
        int error = 0;
        socklen_t length = sizeof error;
        if (getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
            return fail();
    }
    {
        std::unique_lock<std::shared_mutex> state(m_stateLock);
        m_connected.store(1);
        m_connectReported = 1;
    }
    m_lastRecvTick.store(NetClockNowMs());
    if (AttachToWorker(s, this, false) != 0) {
        {
            std::unique_lock<std::shared_mutex> state(m_stateLock);
            m_connected.store(0);
        }
        return fail();
    }
    return 0;
}

int TPTCPClient::Send(int id, CRefPtr<CAutoBuffer> buffer)
{
    return Enqueue(id, std::move(buffer), true);
}

int TPTCPClient::SendStream(int id, CRefPtr<CAutoBuffer> buffer)
{
    return Enqueue(id, std::move(buffer), false);
}

int TPTCPClient::Enqueue(int id, CRefPtr<CAutoBuffer> buffer, bool held)
{
    if (!buffer)
        return -1;
    std::shared_lock<std::shared_mutex> state(m_stateLock);
    if (!m_connected.load())
        return -2;
    const SOCKET s = GetSocket();
    bool wasEmpty;
    bool direct = false;
    {
        std::lock_guard<std::mutex> send(m_sendLock);
        size_t n = m_sendQueue.size();
        if (n > static_cast<size_t>(m_sendQueueLimit) && id != -1)
            return -3;
        const int64_t bytes = buffer->GetSize() > 0 ? buffer->GetSize() : 0;
        try {
            TPSendItem item;
            item.id = id;
            item.socket = s;
            item.buffer = std::move(buffer);
            item.held = held;
            m_sendQueue.push_back(std::move(item));
        } catch (const std::bad_alloc&) {
            return -1;
        }
        if (held) {
            m_heldItems.fetch_add(1, std::memory_order_relaxed);
            m_heldBytes.fetch_add(bytes, std::memory_order_relaxed);
        }
        m_queueLength.store(static_cast<int>(n + 1), std::memory_order_relaxed);
        wasEmpty = n == 0;
        if (wasEmpty && m_directWrite && !m_writing) {
            m_writing = true;
            direct = true;
        }
    }
    if (direct)
        WriteDirect(s, 1, state);
    // A queue that was not empty already has write interest registered, or on its way.
    else if (wasEmpty)
        RequestPollRefresh();
    return 0;
}

bool TPTCPClient::IsSendBackedUp() const
{
    return m_heldItems.load(std::memory_order_relaxed) >= kHoldItems ||
           m_heldBytes.load(std::memory_order_relaxed) >= kHoldBytes;
}

int TPTCPClient::SetHeartbeat(CRefPtr<CAutoBuffer> packet, int intervalSeconds)
{
    std::lock_guard<std::mutex> heartbeat(m_heartbeatLock);
    m_heartbeatInterval = intervalSeconds;
    m_heartbeat = std::move(packet);
    return 0;
}

int TPTCPClient::OnTimer()
{
    if (!m_connected.load())
        return 0;
    uint64_t now = NetClockNowMs();
    uint64_t last = m_lastRecvTick.load();
    uint64_t deadline = m_deadline.load(std::memory_order_relaxed);
    if ((deadline != 0 && now > deadline) ||
        (m_recvTimeoutCheck.load() && now > last && now - last > static_cast<uint64_t>(m_recvTimeout) * 1000)) {
        // Before the report: the owner may free the connection in OnDisconnect.
        m_lastRecvTick.store(now);
        Disconnect();
        return 0;
    }
    CRefPtr<CAutoBuffer> packet;
    bool due;
    {
        std::lock_guard<std::mutex> heartbeat(m_heartbeatLock);
        due = !m_heartbeatStarted || (now > m_lastHeartbeatTick &&
                                      now - m_lastHeartbeatTick > static_cast<uint64_t>(m_heartbeatInterval) * 1000);
        if (due) {
            m_heartbeatStarted = true;
            m_lastHeartbeatTick = now;
            packet = m_heartbeat;
        }
    }
    if (due && packet)
        Send(-1, packet);
    return 0;
}

int TPTCPClient::GetSendQueueLength()
{
    return m_queueLength.load(std::memory_order_relaxed);
}

int TPTCPClient::FillFdSets(TPPollInterest* interest)
{
    interest->fd = GetSocket();
    interest->events = 0;
    if (interest->fd == INVALID_SOCKET || !m_connected.load() || !m_receiveBuffer)
        return 0;
    interest->events = m_readPaused ? 0 : POLLIN;
    std::lock_guard<std::mutex> send(m_sendLock);
    // Not while a sender writes directly: it asks for a refresh when it is done.
    if (!m_sendQueue.empty() && !m_writing)
        interest->events |= POLLOUT;
    return 0;
}

int TPTCPClient::HandleIO(short revents)
{
    SOCKET s = GetSocket();
    if (s == INVALID_SOCKET || !m_receiveBuffer || !m_connected.load())
        return 0;
    int busy = 0;
    if (!m_readPaused && IsSendBackedUp())
        m_readPaused = true;
    if (!m_readPaused && (revents & (POLLIN | POLLHUP | POLLERR))) {
        int received = ReadOnce(s);
        if (received < 0)
            return 0;
        busy = received > kBusyReceiveBytes ? TP_IO_BUSY : 0;
        // The listener may have closed this connection from inside OnData.
        if (GetSocket() != s || !m_receiveBuffer || !m_connected.load())
            return busy;
    }
    if (revents & POLLOUT)
        busy |= WriteHead(s);
    if (m_readPaused && m_heldItems.load(std::memory_order_relaxed) < kResumeItems &&
        m_heldBytes.load(std::memory_order_relaxed) < kResumeBytes) {
        m_readPaused = false;
        // The requests kept while paused come first; they may pause reading again.
        if (m_bytesBuffered > 0 && !Deliver(s, m_bytesBuffered))
            return busy;
        busy |= TP_IO_BUSY;
    }
    return busy;
}

// Returns the bytes received, or -1 when the connection ended.
int TPTCPClient::ReadOnce(SOCKET s)
{
    int capacity = m_receiveCapacity.load(std::memory_order_relaxed);
    if (m_bytesBuffered >= capacity) {
        // The listener kept a full buffer. A small one grows; a full-sized one is dropped:
        // no receive could make progress, and a receive into no room would read as the
        // peer's close.
        GrowBufferTo(m_receiveBufferSize);
        capacity = m_receiveCapacity.load(std::memory_order_relaxed);
        if (m_bytesBuffered >= capacity) {
            DebugOutputF("TPTCPClient: receive buffer full (%d bytes kept), dropped\n", m_bytesBuffered);
            m_bytesBuffered = 0;
        }
    }
    int room = capacity - m_bytesBuffered;
    ssize_t n;
    do {
        n = recv(s, m_receiveBuffer.get() + m_bytesBuffered, static_cast<size_t>(room), 0);
    } while (n < 0 && errno == EINTR);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
        Disconnect();
        return -1;
    }
    if (n < 0)
        return 0;
    m_lastRecvTick.store(NetClockNowMs());
    Deliver(s, m_bytesBuffered + static_cast<int>(n));
    return static_cast<int>(n);
}

bool TPTCPClient::Deliver(SOCKET s, int total)
{
    int kept = m_listener ? m_listener->OnData(m_context, s, m_receiveBuffer.get(), total) : 0;
    if (GetSocket() != s || !m_receiveBuffer)
        return false;
    // A listener result outside the buffer must not make the next receive over-run it.
    m_bytesBuffered = kept < 0 ? 0 : (kept > total ? total : kept);
    if (m_growWanted.exchange(false, std::memory_order_relaxed))
        GrowBufferTo(m_receiveBufferSize);
    if (IsSendBackedUp())
        m_readPaused = true;
    return true;
}

// The worker's write: as many front items as one sendmsg takes. The unwritten rest stays
// at the head of the queue until the socket is writable again. The send lock is not held
// during sendmsg: a producer queueing the next buffer must not wait for the kernel.
int TPTCPClient::WriteHead(SOCKET s)
{
    {
        std::lock_guard<std::mutex> send(m_sendLock);
        // A sender writing directly holds the claim; it hands back to us when it is done.
        if (m_sendQueue.empty() || m_writing)
            return 0;
        m_writing = true;
    }
    const WriteResult result = WriteFront(s, SIZE_MAX);
    bool more;
    std::vector<TPSendItem> kept;
    {
        std::lock_guard<std::mutex> send(m_sendLock);
        m_writing = false;
        kept.swap(m_writingKeep); // released outside the lock
        more = !m_sendQueue.empty();
    }
    ReportDone(s, result);
    if (!more || !result.complete)
        return 0;
    // After a failed send the next poll tells what became of the connection.
    return result.failed ? TP_IO_BUSY : TP_IO_BUSY | TP_IO_WRITE_AGAIN;
}

// Only the claim holder pops, so the front items stay the same unless Close dropped the
// queue meanwhile; then Close keeps them in m_writingKeep for us. No reference is taken
// here: a buffer's count stays what its queues hold.
TPTCPClient::WriteResult TPTCPClient::WriteFront(SOCKET s, size_t limit)
{
    WriteResult result;
    constexpr size_t kItems = sizeof result.doneIds / sizeof result.doneIds[0];
    iovec iov[2 * kItems];
    int vectors = 0;
    size_t items = 0;
    size_t offset;
    uint64_t generation;
    {
        std::lock_guard<std::mutex> send(m_sendLock);
        generation = m_sendGeneration;
        offset = m_headOffset;
        size_t skip = offset;
        for (auto it = m_sendQueue.begin(); it != m_sendQueue.end() && items < std::min(limit, kItems); ++it) {
            vectors += it->Gather(skip, iov + vectors);
            skip = 0;
            ++items;
        }
        m_writingCovered = items;
    }
    size_t written = 0;
    bool failed = false;
    msghdr message{};
    message.msg_iov = iov;
    message.msg_iovlen = size_t(vectors);
    while (message.msg_iovlen > 0) {
        ssize_t w = ::sendmsg(s, &message, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            failed = w < 0 && errno != EAGAIN && errno != EWOULDBLOCK;
            break;
        }
        written += size_t(w);
        // Step over what went out; a partial vector keeps its rest.
        size_t left = size_t(w);
        while (left > 0 && message.msg_iovlen > 0) {
            if (left >= message.msg_iov->iov_len) {
                left -= message.msg_iov->iov_len;
                ++message.msg_iov;
                --message.msg_iovlen;
            } else {
                message.msg_iov->iov_base = static_cast<uint8_t*>(message.msg_iov->iov_base) + left;
                message.msg_iov->iov_len -= left;
                left = 0;
            }
        }
    }
    result.complete = message.msg_iovlen == 0;
    result.failed = failed;

    std::lock_guard<std::mutex> send(m_sendLock);
    m_writingCovered = 0;
    // Close dropped the queue while we wrote: the items belong to no queue now.
    if (generation != m_sendGeneration)
        return result;
    size_t consumed = offset + written;
    bool abandon = failed;
    for (size_t i = 0; i < items && !m_sendQueue.empty(); ++i) {
        TPSendItem& front = m_sendQueue.front();
        const size_t size = front.Size();
        if (consumed < size) {
            if (!abandon)
                break; // its rest waits at the head
            // A failed send gives up on the item in progress only, as a write error did.
            abandon = false;
            consumed = size;
        }
        result.doneIds[result.doneCount++] = front.id;
        if (front.held) {
            m_heldItems.fetch_sub(1, std::memory_order_relaxed);
            m_heldBytes.fetch_sub(int64_t(size), std::memory_order_relaxed);
        }
        m_sendQueue.pop_front();
        consumed -= size;
    }
    m_headOffset = m_sendQueue.empty() ? 0 : consumed;
    m_queueLength.store(static_cast<int>(m_sendQueue.size()), std::memory_order_relaxed);
    return result;
}

void TPTCPClient::ReportDone(SOCKET s, const WriteResult& result)
{
    if (!m_listener)
        return;
    for (int i = 0; i < result.doneCount; ++i)
        if (result.doneIds[i] != -1)
            m_listener->OnSendDone(m_context, s, result.doneIds[i]);
}

int TPTCPClient::SendStreamParts(int id, TPSendItem* items, int count, int* queued)
{
    int accepted = 0;
    if (queued)
        *queued = 0;
    if (!items || count <= 0)
        return -1;
    std::shared_lock<std::shared_mutex> state(m_stateLock);
    if (!m_connected.load())
        return -2;
    int result = 0;
    bool wasEmpty;
    bool direct = false;
    const SOCKET s = GetSocket();
    {
        std::lock_guard<std::mutex> send(m_sendLock);
        size_t n = m_sendQueue.size();
        wasEmpty = n == 0;
        for (int i = 0; i < count; ++i, ++n) {
            if (n > static_cast<size_t>(m_sendQueueLimit) && id != -1) {
                result = -3;
                break;
            }
            TPSendItem& item = items[i];
            item.id = id;
            item.socket = s;
            item.held = false;
            try {
                m_sendQueue.push_back(std::move(item));
            } catch (const std::bad_alloc&) {
                result = -1;
                break;
            }
            ++accepted;
        }
        m_queueLength.store(static_cast<int>(m_sendQueue.size()), std::memory_order_relaxed);
        if (accepted > 0 && wasEmpty && m_directWrite && !m_writing) {
            m_writing = true;
            direct = true;
        }
    }
    if (queued)
        *queued = accepted;
    if (direct)
        WriteDirect(s, size_t(accepted), state);
    else if (wasEmpty && accepted > 0)
        RequestPollRefresh();
    return result;
}

// Nothing was waiting: write now, from this thread, instead of a wake-up and a poll pass
// of the worker. The state lock, held shared, keeps Close (and so the closing of the
// descriptor) off until the write is over.
void TPTCPClient::WriteDirect(SOCKET s, size_t items, std::shared_lock<std::shared_mutex>& state)
{
    const WriteResult written = WriteFront(s, items);
    bool more;
    {
        std::lock_guard<std::mutex> send(m_sendLock);
        m_writing = false;
        more = !m_sendQueue.empty();
    }
    state.unlock();
    // What the socket did not take, and anything queued behind us meanwhile, is the
    // worker's: it registers write interest again.
    if (more)
        RequestPollRefresh();
    ReportDone(s, written);
}

void TPTCPClient::Disconnect()
{
    bool report = false;
    {
        std::unique_lock<std::shared_mutex> state(m_stateLock);
        m_connected.store(0);
        if (m_connectReported) {
            m_connectReported = 0;
            report = true;
        }
    }
    // Stop polling: a closed peer stays readable for ever.
    RequestPollRefresh();
    if (report && m_listener)
        m_listener->OnDisconnect(m_context, GetSocket());
}

int TPTCPClient::Close()
{
    {
        std::unique_lock<std::shared_mutex> state(m_stateLock);
        m_connected.store(0);
    }
    SOCKET s = GetSocket();
    DetachFromWorker(s, this);
    SetSocket(INVALID_SOCKET);
    m_receiveBuffer.reset();
    m_receiveCapacity.store(0, std::memory_order_relaxed);
    m_bytesBuffered = 0;
    m_readPaused = false;
    std::deque<TPSendItem> dropped;
    {
        std::lock_guard<std::mutex> send(m_sendLock);
        dropped.swap(m_sendQueue);
        m_headOffset = 0;
        ++m_sendGeneration;
        // Only a Close that did not wait for the worker gets here mid-write.
        for (size_t i = 0; m_writing && i < m_writingCovered && i < dropped.size(); ++i)
            m_writingKeep.push_back(std::move(dropped[i]));
        m_queueLength.store(0, std::memory_order_relaxed);
        m_heldItems.store(0, std::memory_order_relaxed);
        m_heldBytes.store(0, std::memory_order_relaxed);
    }
    return 0;
}

} // namespace NET_TOOL
