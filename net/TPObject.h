#pragma once
#include "net/IIODriver.h"
#include "net/ITPListener.h"
#include "net/NetTypes.h"

#include <atomic>
#include <cstdint>

class TPEngine;

namespace NET_TOOL {

// Common base of every socket: addresses, the engine link, socket settings, socket
// creation and attachment to a worker. Objects must be detached (closed) before they are
// destroyed and before their engine is destroyed.
class TPObject {
public:
    explicit TPObject(TPEngine* engine);
    virtual ~TPObject();
    TPObject(const TPObject&) = delete;
    TPObject& operator=(const TPObject&) = delete;

    // dedicated: the engine's last worker (listening sockets); otherwise the least-loaded
    // worker. 0, or -1 without engine, socket or driver, or when already attached.
    int AttachToWorker(SOCKET socket, IIODriver* driver, bool dedicated);
    // Removes the driver (when given) and closes the socket (when not -1). Returns only
    // when the worker is out of this socket's callbacks, so the object may then be freed.
    int DetachFromWorker(SOCKET socket, IIODriver* driver);
    int WakeWorker();
    int SetRecvTimeoutCheck(int on);
    // type 1 TCP, 2 UDP; 0 or -1.
    int CreateSocket(int type);
    // The next local UDP port (host order), or 0 without an engine.
    int NextLocalPort();
    // The host's first IPv4 address (an interface that is up, not loopback) as text in
    // `out` (at least 16 bytes); 0, or -1.
    int GetLocalIP(char* out);

    SOCKET GetSocket() const { return m_socket.load(std::memory_order_acquire); }
    int GetWorkerIndex() const { return m_workerIndex.load(std::memory_order_acquire); }
    TPEngine* GetEngine() const { return m_engine; }
    // Network byte order, like the fields.
    uint32_t GetLocalAddress() const { return m_localAddress; }
    uint16_t GetLocalPort() const { return m_localPort; }
    uint32_t GetRemoteAddress() const { return m_remoteAddress.load(std::memory_order_acquire); }
    uint16_t GetRemotePort() const { return m_remotePort.load(std::memory_order_acquire); }
    // What a socket gets unless SetBufferSizes says otherwise (accepted sockets also get
    // TCP_NODELAY); a benchmark's plain baseline sets the same.
    static constexpr int kDefaultReceiveBufferSize = 131072;
    static constexpr int kDefaultSendBufferSize = 65536;
    void SetBufferSizes(int receiveBytes, int sendBytes);

protected:
    // Ask the worker for this socket's poll interest again, now or after `delayMs`.
    void RequestPollRefresh();
    void RequestPollRefreshAfter(int delayMs);
    void SetSocket(SOCKET socket) { m_socket.store(socket, std::memory_order_release); }
    void ApplyBufferSizes(SOCKET socket) const;

    std::atomic<SOCKET> m_socket{INVALID_SOCKET};
    std::atomic<uint32_t> m_remoteAddress{0};
    uint32_t m_localAddress = 0;
    std::atomic<uint16_t> m_remotePort{0};
    uint16_t m_localPort = 0;
    void* m_context;
    ITPListener* m_listener = nullptr;
    TPEngine* m_engine;
    std::atomic<int> m_workerIndex{0};
    int m_recvBufferSize = kDefaultReceiveBufferSize;
    int m_sendBufferSize = kDefaultSendBufferSize;
    int m_connectReported = 1;
    std::atomic<int> m_recvTimeoutCheck{1};
    int m_sendQueueLimit = 1000;
    int m_recvTimeout = 60;
    // SO_REUSEADDR before the bind of CreateSocket (listening sockets).
    bool m_reuseAddress = false;

private:
    std::atomic<uint64_t> m_attachToken{0};
};

} // namespace NET_TOOL
