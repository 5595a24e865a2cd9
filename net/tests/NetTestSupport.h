#pragma once
// Helpers for the socket tests: a fake clock, a listener that records, a way to hold a
// worker inside a driver call, plain blocking peers and a small accepting server.
#include "net/ITPListener.h"
#include "net/TPEngine.h"
#include "net/TPTCPClient.h"
#include "net/TPTCPServer.h"
#include "tools/CAutoBuffer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace nettest {

// Installs a fake NetClock for its lifetime.
class FakeClock {
public:
    // Far above any steady_clock reading, so clocks taken before it never lie ahead.
    explicit FakeClock(uint64_t startMs = 1000000000000ULL);
    ~FakeClock();
    void Set(uint64_t ms);
    void Advance(uint64_t ms);
    uint64_t Now() const;
};

// Waits (on a condition, not a sleep) up to a generous limit for `ready`.
bool WaitUntil(const std::function<bool()>& ready, int limitMs = 10000);

// Records every listener call; OnData keeps nothing unless `onData` says otherwise.
class RecordingListener : public NET_TOOL::ITPListener {
public:
    int OnData(void* context, SOCKET socket, char* buffer, int bytesBuffered) override;
    int OnSendDone(void* context, SOCKET socket, int id) override;
    int OnDisconnect(void* context, SOCKET socket) override;
    int OnConnect(void* context, SOCKET socket) override;
    int OnAccept(void* context, SOCKET socket, const char* ipText, int port) override;

    // Optional behaviour; called under no lock of this object.
    std::function<int(char* buffer, int bytes)> onData;
    std::function<int(SOCKET socket, const char* ipText, int port)> onAccept;

    std::string Received();
    std::vector<std::string> Datagrams();
    std::vector<int> SendDoneIds();
    int Disconnects();
    int DataCalls();
    bool WaitReceived(size_t bytes);
    bool WaitSendDone(size_t count);

private:
    std::mutex m_mutex;
    std::string m_received;
    std::vector<std::string> m_datagrams;
    std::vector<int> m_sendDone;
    int m_disconnects = 0;
    int m_dataCalls = 0;
};

// Holds one worker of an engine inside a driver call until released, so tests can queue
// with nothing being written.
class WorkerHold {
public:
    WorkerHold(TPEngine* engine, int workerIndex);
    ~WorkerHold();
    void Release();

private:
    class Driver;
    std::unique_ptr<Driver> m_driver;
    TPWorker* m_worker;
    uint64_t m_token = 0;
};

// A distinct 127.x.y.z address per call, so tests never meet each other's ports.
std::string NextLoopbackAddress();

// Plain blocking peer socket (testkit's client, handed over) with receive and send
// time-outs that keep a broken test from hanging.
int ConnectBlocking(const std::string& ip, int port, int receiveBuffer = 0);
// Reads exactly `bytes` or fails (time-out, close).
bool ReadExactly(int fd, std::string* out, size_t bytes);
bool WriteAll(int fd, const std::string& data);

CRefPtr<CAutoBuffer> MakeBuffer(const std::string& bytes);

// An engine with a listener that adopts every accepted socket as a TPTCPClient.
class TcpServerFixture {
public:
    explicit TcpServerFixture(int workers = 2, int sendBuffer = 65536, int recvBuffer = 131072);
    ~TcpServerFixture();

    bool Listen(int port = 31000);
    // Connects a blocking peer and waits until the server has adopted it.
    int ConnectPeer(int receiveBuffer = 0);
    NET_TOOL::TPTCPClient* Connection(size_t index);
    size_t ConnectionCount();

    TPEngine* engine = nullptr;
    std::string ip;
    int port = 0;
    RecordingListener listener; // connections' listener
    RecordingListener acceptor; // the listening socket's listener
    std::unique_ptr<NET_TOOL::TPTCPServer> server;
    int connectionReceiveBuffer = 102400;
    int connectionInitialReceive = 0; // 0: the full buffer at once

private:
    std::mutex m_mutex;
    std::vector<std::unique_ptr<NET_TOOL::TPTCPClient>> m_connections;
    std::vector<int> m_peers;
};

} // namespace nettest
