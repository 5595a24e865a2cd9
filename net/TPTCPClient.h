#pragma once
#include "net/IIODriver.h"
#include "net/TPObject.h"
#include "net/TPSendItem.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace NET_TOOL {

// One TCP connection served by a worker: receives into its own buffer for its listener,
// writes its queue of reference-counted buffers in order, and on its owner's tick times
// out a silent peer and queues the heartbeat.
//
// Lock order: the state lock, then the send lock. Listener calls are made with neither
// held.
class TPTCPClient : public TPObject, public IIODriver {
public:
    TPTCPClient(TPEngine* engine, int receiveBufferSize, ITPListener* listener);
    ~TPTCPClient() override;

    virtual int Close();
    virtual int ConnectTo(const char* localIp, int localPort, const char* remoteIp, int remotePort, int timeoutMs);
    virtual int Connect(const char* remoteIp, int remotePort, int timeoutMs);
    // Adopts a socket a listening socket accepted; 0, or -1 with the socket closed.
    virtual int AttachSocket(SOCKET socket, const char* ipText, int port);
    // 0 queued, -1 no memory (or no buffer), -2 not connected, -3 queue full.
    virtual int Send(int id, CRefPtr<CAutoBuffer> buffer);
    virtual int SetHeartbeat(CRefPtr<CAutoBuffer> packet, int intervalSeconds);
    // The owner's periodic tick: receive time-out and heartbeat.
    virtual int OnTimer();
    // Read without a lock; may be slightly stale.
    virtual int GetSendQueueLength();

    int FillFdSets(TPPollInterest* interest) override;
    int HandleIO(short revents) override;

    bool IsConnected() const { return m_connected.load(std::memory_order_acquire) != 0; }

private:
    void Disconnect();
    int ReadOnce(SOCKET socket);
    int WriteHead(SOCKET socket);
    bool AllocateReceiveBuffer();

    std::shared_mutex m_stateLock;
    std::atomic<int> m_connected{0};
    std::atomic<uint64_t> m_lastRecvTick;

    std::mutex m_sendLock;
    std::deque<TPSendItem> m_sendQueue;
    size_t m_headOffset = 0; // bytes of the front item already written
    uint64_t m_sendGeneration = 0; // bumped by Close: a write in flight then finds its queue gone
    bool m_writing = false;             // the worker is in send() on the head, unlocked
    CRefPtr<CAutoBuffer> m_writingKeep; // the head Close dropped mid-write, until the write ends
    std::atomic<int> m_queueLength{0};

    std::mutex m_heartbeatLock;
    CRefPtr<CAutoBuffer> m_heartbeat;
    int m_heartbeatInterval = 10;
    uint64_t m_lastHeartbeatTick = 0;
    bool m_heartbeatStarted = false; // the first tick always sends

    int m_bytesBuffered = 0;
    int m_receiveBufferSize;
    std::unique_ptr<char[]> m_receiveBuffer;
};

} // namespace NET_TOOL
