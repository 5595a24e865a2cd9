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
#include <vector>

namespace NET_TOOL {

// One TCP connection served by a worker: receives into its own buffer for its listener,
// writes its queue of reference-counted buffers in order, and on its owner's tick times
// out a silent peer and queues the heartbeat.
//
// Back-pressure: while the buffers queued with Send (replies; not stream buffers) reach
// kHoldItems or kHoldBytes, the connection reads nothing more, so a peer that sends
// requests without reading the replies slows only itself and no reply is refused. Once
// they drain below kResumeItems and kResumeBytes, the listener is first handed again what
// it kept (OnData with no new bytes), then reading resumes.
//
// Listener calls are made with none of this socket's locks held.
// Lock order: docs/architecture.md (Locks).
class TPTCPClient : public TPObject, public IIODriver {
public:
    TPTCPClient(TPEngine* engine, int receiveBufferSize, ITPListener* listener);
    ~TPTCPClient() override;

    virtual int Close();
    virtual int ConnectTo(const char* localIp, int localPort, const char* remoteIp, int remotePort, int timeoutMs);
    virtual int Connect(const char* remoteIp, int remotePort, int timeoutMs);
    // Adopts a socket a listening socket accepted; 0, or -1 with the socket closed.
    virtual int AttachSocket(SOCKET socket, const char* ipText, int port);
    static constexpr int kHoldItems = 512;
    static constexpr int64_t kHoldBytes = 4 << 20;
    static constexpr int kResumeItems = 256;
    static constexpr int64_t kResumeBytes = 2 << 20;

    // 0 queued, -1 no memory (or no buffer), -2 not connected, -3 queue full.
    virtual int Send(int id, CRefPtr<CAutoBuffer> buffer);
    // A buffer of a stream whose sender has its own congestion rule (media): queued like
    // Send, within the same limit, but it never holds back reading.
    virtual int SendStream(int id, CRefPtr<CAutoBuffer> buffer);
    // The messages of one stream unit in order (the chunks of a frame: items with a body,
    // TPSendItem.h), each as SendStream; stops at the first one refused. *queued gets the
    // number queued; the result is that of the last one tried. With direct writes on and
    // nothing waiting, the calling thread writes them at once, as far as the socket takes
    // them, and only the rest waits for the worker.
    virtual int SendStreamParts(int id, TPSendItem* items, int count, int* queued);
    // Direct writes (off unless set before the socket is attached): a sender that finds
    // the queue empty writes its message or stream parts itself instead of waking the
    // worker, and OnSendDone for what it wrote is called on its thread, outside every lock
    // of the socket (on the worker: inside the callback that sent). For listeners that
    // ignore OnSendDone.
    void SetDirectWrite(bool on) { m_directWrite = on; }
    virtual int SetHeartbeat(CRefPtr<CAutoBuffer> packet, int intervalSeconds);
    // The owner's periodic tick: receive time-out and heartbeat.
    virtual int OnTimer();
    // Read without a lock; may be slightly stale.
    virtual int GetSendQueueLength();
    // Bytes of the buffers queued with Send (not stream buffers), read without a lock.
    int64_t GetHeldBytes() const { return m_heldBytes.load(std::memory_order_relaxed); }
    // True while the queue holds back reading: a listener takes no further request from
    // the bytes it was given and keeps them.
    bool IsSendBackedUp() const;
    // The connection ends on the first tick after this NetClock time, whatever it
    // receives; 0 for none.
    void SetDeadline(uint64_t atMs) { m_deadline.store(atMs, std::memory_order_relaxed); }
    // The receive buffer starts at `bytes` (before the socket is adopted) and grows to
    // the size given to the constructor when the listener keeps a full buffer, or after
    // GrowReceiveBuffer (any time, also from inside OnData).
    void SetInitialReceiveBuffer(int bytes) { m_initialReceiveSize = bytes; }
    void GrowReceiveBuffer() { m_growWanted.store(true, std::memory_order_relaxed); }
    int ReceiveBufferCapacity() const { return m_receiveCapacity.load(std::memory_order_relaxed); }

    int FillFdSets(TPPollInterest* interest) override;
    int HandleIO(short revents) override;

    bool IsConnected() const { return m_connected.load(std::memory_order_acquire) != 0; }

private:
    void Disconnect();
    int Enqueue(int id, CRefPtr<CAutoBuffer> buffer, bool held);
    int ReadOnce(SOCKET socket);
    // Hands the listener the `total` bytes buffered; false when it closed the connection.
    bool Deliver(SOCKET socket, int total);
    bool GrowBufferTo(int bytes);
    int WriteHead(SOCKET socket);
    struct WriteResult {
        bool complete = false; // every item covered went out
        bool failed = false;   // a hard send error; the item in progress was abandoned
        int doneCount = 0;
        int doneIds[32];
    };
    // With the write claim (m_writing) held and no lock: writes up to `limit` front items
    // (at most 32) in one sendmsg loop, as far as the socket takes them, and pops those
    // finished.
    WriteResult WriteFront(SOCKET socket, size_t limit);
    void ReportDone(SOCKET socket, const WriteResult& result);
    // With the write claim taken for the `items` front items by a sender: writes them,
    // hands the claim back and lets the state lock go.
    void WriteDirect(SOCKET socket, size_t items, std::shared_lock<std::shared_mutex>& state);
    bool AllocateReceiveBuffer();

    std::shared_mutex m_stateLock;
    std::atomic<int> m_connected{0};
    std::atomic<uint64_t> m_lastRecvTick;

    std::mutex m_sendLock;
    std::deque<TPSendItem> m_sendQueue;
    size_t m_headOffset = 0; // bytes of the front item already written
    uint64_t m_sendGeneration = 0; // bumped by Close: a write in flight then finds its queue gone
    // The write claim: the worker or a direct-writing sender is in sendmsg on the front
    // items, unlocked; nobody else writes meanwhile.
    bool m_writing = false;
    size_t m_writingCovered = 0;            // front items that write covers
    std::vector<TPSendItem> m_writingKeep;  // those Close dropped mid-write, until it ends
    bool m_directWrite = false;
    std::atomic<int> m_queueLength{0};
    std::atomic<int> m_heldItems{0};
    std::atomic<int64_t> m_heldBytes{0};
    bool m_readPaused = false; // worker only

    std::mutex m_heartbeatLock;
    CRefPtr<CAutoBuffer> m_heartbeat;
    int m_heartbeatInterval = 10;
    uint64_t m_lastHeartbeatTick = 0;
    bool m_heartbeatStarted = false; // the first tick always sends

    std::atomic<uint64_t> m_deadline{0};

    int m_bytesBuffered = 0;
    int m_receiveBufferSize;
    int m_initialReceiveSize = 0; // 0: the full size at once
    std::atomic<int> m_receiveCapacity{0};
    std::atomic<bool> m_growWanted{false};
    std::unique_ptr<char[]> m_receiveBuffer;
};

} // namespace NET_TOOL
