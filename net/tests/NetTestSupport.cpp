/*
 * Gives socket tests a hold on what they cannot otherwise control, time and the worker threads,
 * and supplies peers to talk to. The fake clock swaps the network code's time source for an atomic
 * moved by hand. The recorder stores under a mutex what the workers report, and tests poll copies
 * of it through WaitUntil. In the fixture one recorder accepts sockets and turns each into a
 * connection that reports to a second recorder; teardown runs from the listening socket through
 * connections and peers to the engine.
 */
#include "NetTestSupport.h"

#include "net/NetClock.h"
#include "testkit/DeviceClient.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace nettest {

namespace {
// SetNetClock() takes a plain function, which cannot carry an object, so the time lives here. Two
// FakeClock objects at once would share it.
std::atomic<uint64_t> g_fakeNow{0};
uint64_t FakeNow() { return g_fakeNow.load(); }
} // namespace

FakeClock::FakeClock(uint64_t startMs)
{
    // Stored before the function is installed, so no thread can read a time left over from an
    // earlier clock.
    g_fakeNow.store(startMs);
    NET_TOOL::SetNetClock(&FakeNow);
}
FakeClock::~FakeClock() { NET_TOOL::SetNetClock(nullptr); }
void FakeClock::Set(uint64_t ms) { g_fakeNow.store(ms); }
void FakeClock::Advance(uint64_t ms) { g_fakeNow.fetch_add(ms); }
uint64_t FakeClock::Now() const { return g_fakeNow.load(); }

// Checks the condition before the limit, so it runs at least once even with a limit of 0. It
// measures on steady_clock and therefore still times out while a FakeClock stands still.
bool WaitUntil(const std::function<bool()>& ready, int limitMs)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// Records first and calls `onData` after the lock is gone, so that the handler may use the
// getters, which take the same non-recursive mutex. A test woken by WaitReceived() may thus run
// before the handler has finished. Bytes that the handler keeps are recorded again at the next
// call: "abc" kept and then "de" gives 3 + 5 recorded bytes.
int RecordingListener::OnData(void*, SOCKET, char* buffer, int bytesBuffered)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_received.append(buffer, static_cast<size_t>(bytesBuffered));
        m_datagrams.emplace_back(buffer, static_cast<size_t>(bytesBuffered));
        ++m_dataCalls;
    }
    return onData ? onData(buffer, bytesBuffered) : 0;
}

int RecordingListener::OnSendDone(void*, SOCKET, int id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sendDone.push_back(id);
    return 0;
}

int RecordingListener::OnDisconnect(void*, SOCKET)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_disconnects;
    return 0;
}

int RecordingListener::OnConnect(void*, SOCKET) { return 0; }

int RecordingListener::OnAccept(void*, SOCKET socket, const char* ipText, int port)
{
    // The fixture's handler answers 0 once it has dealt with the socket; without a handler the
    // answer is 1.
    return onAccept ? onAccept(socket, ipText, port) : 1;
}

std::string RecordingListener::Received()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}
std::vector<std::string> RecordingListener::Datagrams()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_datagrams;
}
std::vector<int> RecordingListener::SendDoneIds()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sendDone;
}
int RecordingListener::Disconnects()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_disconnects;
}
int RecordingListener::DataCalls()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_dataCalls;
}
bool RecordingListener::WaitReceived(size_t bytes)
{
    return WaitUntil([&] { return Received().size() >= bytes; });
}
bool RecordingListener::WaitSendDone(size_t count)
{
    return WaitUntil([&] { return SendDoneIds().size() >= count; });
}

class WorkerHold::Driver : public NET_TOOL::IIODriver {
public:
    // A count of 1 makes the eventfd readable from the start, and nothing reads it, so the worker
    // enters HandleIO() as soon as it polls it.
    Driver() : fd(eventfd(1, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~Driver() { close(fd); }
    int FillFdSets(NET_TOOL::TPPollInterest* interest) override
    {
        interest->fd = fd;
        // The descriptor stays readable after the release, so the interest has to go or the worker
        // would be called for it over and over.
        interest->events = released.load() ? 0 : POLLIN;
        return 0;
    }
    int HandleIO(short) override
    {
        std::unique_lock<std::mutex> lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released.load(); });
        return 0;
    }
    int fd;
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    std::atomic<bool> released{false};
};

// Returns once the worker is inside HandleIO(); from then on it serves no other driver.
// Constructing this on the held worker's own thread would wait forever.
WorkerHold::WorkerHold(TPEngine* engine, int workerIndex)
    : m_driver(std::make_unique<Driver>()), m_worker(engine->Worker(workerIndex))
{
    m_token = m_worker->Add(m_driver.get());
    std::unique_lock<std::mutex> lock(m_driver->mutex);
    m_driver->changed.wait(lock, [&] { return m_driver->entered; });
}

WorkerHold::~WorkerHold()
{
    // Has to precede Remove(), which waits for the running call, while that call waits for the
    // release.
    Release();
    m_worker->Remove(m_token);
}

void WorkerHold::Release()
{
    std::lock_guard<std::mutex> lock(m_driver->mutex);
    // Changed under the mutex, so the worker cannot miss the notification between testing the flag
    // and going to sleep. A second release does no harm.
    m_driver->released.store(true);
    m_driver->changed.notify_all();
}

std::string NextLoopbackAddress()
{
    static std::atomic<int> next{0};
    int n = next.fetch_add(1);
    int pid = static_cast<int>(getpid());
    // The process id picks the middle numbers and the call counter the last: process 12345 starts
    // at 127.155.61.1. The last number repeats after 250 calls in one process.
    return "127." + std::to_string(10 + pid % 200) + "." + std::to_string((pid / 200) % 250) + "." +
           std::to_string(1 + n % 250);
}

int ConnectBlocking(const std::string& ip, int port, int receiveBuffer)
{
    DeviceClient peer;
    if (!peer.Connect(ip, port, receiveBuffer))
        return -1;
    timeval limit{10, 0};
    setsockopt(peer.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(peer.fd(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    // Gives the descriptor away, so the caller has to close it.
    return peer.Release();
}

bool ReadExactly(int fd, std::string* out, size_t bytes)
{
    // Borrows the caller's descriptor for one read; Release() takes it back before the temporary
    // client is destroyed. After a failure `out` still has the full size, whatever arrived.
    DeviceClient peer(fd);
    out->resize(bytes);
    const bool read = peer.ReadExact(out->data(), bytes, 10000);
    peer.Release();
    return read;
}

bool WriteAll(int fd, const std::string& data)
{
    DeviceClient peer(fd);
    const bool written = peer.SendBytes(data.data(), data.size());
    peer.Release();
    return written;
}

CRefPtr<CAutoBuffer> MakeBuffer(const std::string& bytes)
{
    return CRefPtr<CAutoBuffer>(CreateAutoBuffer(static_cast<int>(bytes.size()), const_cast<char*>(bytes.data()), true));
}

TcpServerFixture::TcpServerFixture(int workers, int sendBuffer, int recvBuffer)
    : engine(TPEngineCreate(workers)), ip(NextLoopbackAddress())
{
    server = std::make_unique<NET_TOOL::TPTCPServer>(engine, &acceptor);
    server->SetBufferSizes(recvBuffer, sendBuffer);
    // Runs on the worker that serves the listening socket. The buffer settings are read at each
    // accept, so a test sets them before it connects. A connection is live before it is in the
    // list, so its data can reach `listener` before Connection() finds it.
    acceptor.onAccept = [this](SOCKET socket, const char* ipText, int peerPort) {
        auto connection = std::make_unique<NET_TOOL::TPTCPClient>(engine, connectionReceiveBuffer, &listener);
        connection->SetInitialReceiveBuffer(connectionInitialReceive);
        if (connection->AttachSocket(socket, ipText, peerPort) != 0)
            return 0; // AttachSocket closed it
        std::lock_guard<std::mutex> lock(m_mutex);
        m_connections.push_back(std::move(connection));
        return 0;
    };
}

TcpServerFixture::~TcpServerFixture()
{
    // Accepting stops first so that the list cannot grow any more. The connections are then closed
    // outside the lock, and the engine goes last because they all run on it.
    server->Close();
    std::vector<std::unique_ptr<NET_TOOL::TPTCPClient>> connections;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        connections.swap(m_connections);
    }
    for (auto& connection : connections)
        connection->Close();
    connections.clear();
    for (int fd : m_peers)
        close(fd);
    TPEngineDestroy(engine);
}

bool TcpServerFixture::Listen(int listenPort)
{
    port = listenPort;
    return server->Listen(ip.c_str(), port) == 0;
}

int TcpServerFixture::ConnectPeer(int receiveBuffer)
{
    size_t before = ConnectionCount();
    int fd = ConnectBlocking(ip, port, receiveBuffer);
    if (fd < 0)
        return -1;
    m_peers.push_back(fd);
    // Waits for the count to grow, so two threads connecting at once could be woken by each
    // other's connection. After a time-out the descriptor is already in m_peers and is closed with
    // the fixture.
    if (!WaitUntil([&] { return ConnectionCount() > before; }))
        return -1;
    return fd;
}

NET_TOOL::TPTCPClient* TcpServerFixture::Connection(size_t index)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Closed connections stay in the list, so an index keeps its meaning and the pointer is good
    // for the fixture's lifetime. An index out of range gives null.
    return index < m_connections.size() ? m_connections[index].get() : nullptr;
}

size_t TcpServerFixture::ConnectionCount()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connections.size();
}

} // namespace nettest
