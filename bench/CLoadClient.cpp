/*
 * Puts load on a range of devices and measures what comes back. After an optional discovery,
 * worker threads each run an epoll loop over their own sessions and keep their own results, which
 * are merged once the threads have ended, so no locks are needed. A session logs in on its main
 * connection, opens its sub-connections with the session number from the reply, and asks for video
 * when the last of them is attached. A failure on one of these connections closes the whole
 * session, and a periodic tick opens it again. Separate probe connections only time a login.
 */
#include "bench/CLoadClient.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <random>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "bench/BenchFrame.h"
#include "protocol/messages/CRepAlarm.h"
#include "protocol/messages/CRepDiscovery.h"
#include "protocol/messages/CRepLogin.h"
#include "protocol/messages/CRepRealPlayData.h"
#include "protocol/messages/CRepSubLogin.h"
#include "protocol/messages/CReqAlarm.h"
#include "protocol/messages/CReqKeeplive.h"
#include "protocol/messages/CReqLogin.h"
#include "protocol/messages/CReqRealPlay.h"
#include "protocol/messages/CReqSubLogin.h"
#include "protocol/PduBytes.h"
#include "protocol/PduHeader.h"
#include "tools/ByteOrder.h"

namespace {

// The device never sends more than this behind a header; more means a broken stream.
constexpr uint64_t kLoginTimeoutUs = 10'000'000;
constexpr uint64_t kProbeTimeoutUs = 5'000'000;
// Probe slots per worker, and so the limit on its probes in flight.
constexpr size_t kProbePool = 64;

// The steady clock does not jump when the system time is set, so differences between these values
// are true durations.
uint64_t NowUs()
{
    return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

struct Session;

enum class ConnKind { Main, Sub, Probe };
enum class ConnState { Closed, Connecting, Open };

// One connection slot, reused for reconnects. epoll holds its address, so a Conn must not move
// while its socket is registered. A probe has no session, and code shared with probes has to check
// `kind` before following `session`.
struct Conn {
    Session* session = nullptr;
    ConnKind kind = ConnKind::Main;
    int subId = 0; // sub-connection id = channel + 1
    int fd = -1;
    ConnState state = ConnState::Closed;
    // Start of a message whose rest has not arrived yet.
    std::vector<uint8_t> in;
    // Bytes the socket has not taken yet, in sending order.
    std::vector<uint8_t> out;
    CMediaChecker media;
    bool attached = false;
    uint64_t loginSentUs = 0;
    uint64_t openedUs = 0;
    bool inWindow = false;
    // Frame count when the window opened, subtracted so that warm-up frames do not count.
    uint64_t windowBase = 0;
};

// A session moves through these in order; CloseSession takes it back to Down from wherever it is.
enum class Phase { Down, LoggingIn, Subscribing, Streaming };

struct Session {
    int device = 0;
    sockaddr_in address{};
    Conn main;
    std::vector<std::unique_ptr<Conn>> subs; // fixed after construction: epoll holds pointers
    Phase phase = Phase::Down;
    uint32_t sessionId = 0;
    int wanted = 0; // sub-connections opened in this session
    int attached = 0;
    bool alarmEchoed = false;
    uint64_t startedUs = 0;
    uint64_t nextKeepAliveUs = 0;
    uint64_t closeAtUs = 0;
    uint64_t reconnectAtUs = 0;
};

class Worker {
public:
    // The index goes into the seed so that workers draw different numbers, while the same options
    // repeat them: seed 1 and index 2 give 7919 + 2 = 7921.
    Worker(const LoadClientOptions& o, int index, uint64_t startUs)
        : m_o(o), m_index(index), m_startUs(startUs), m_rng(o.seed * 7919u + uint32_t(index))
    {
    }

    void AddDevice(int device);
    void Run();
    LoadClientResult& Result() { return m_r; }

private:
    void StartSession(Session& s, uint64_t now);
    void CloseSession(Session& s, bool expected, uint64_t now);
    bool Connect(Conn& c, const sockaddr_in& address);
    void CloseConn(Conn& c);
    void OnEvent(Conn& c, uint32_t events, uint64_t now);
    void OnConnected(Conn& c, uint64_t now);
    void OnBytes(Conn& c, uint8_t* data, size_t length, uint64_t now);
    size_t Parse(Conn& c, uint8_t* data, size_t length, uint64_t now);
    void OnMessage(Conn& c, uint8_t* message, int length, uint64_t now);
    void OnLoginReply(Conn& c, uint8_t* message, int length, uint64_t now);
    void OnSubLoginReply(Conn& c, uint8_t* message, int length);
    bool SendPdu(Conn& c, IPDU& pdu);
    bool Write(Conn& c, const uint8_t* data, size_t length);
    void Flush(Conn& c);
    void UpdateInterest(Conn& c);
    void Fail(Conn& c, uint64_t now);
    void OnTick(uint64_t now);
    void LaunchProbe(uint64_t now);
    void OpenWindow();
    void CloseWindow(uint64_t now);

    // A reference, so the options must outlive the worker.
    const LoadClientOptions& m_o;
    int m_index;
    uint64_t m_startUs;
    std::mt19937 m_rng;
    int m_epoll = -1;
    std::vector<std::unique_ptr<Session>> m_sessions;
    std::vector<std::unique_ptr<Conn>> m_probes;
    std::vector<int> m_allDevices;
    uint64_t m_nextProbeUs = 0;
    bool m_windowOpen = false;
    uint64_t m_windowStartUs = 0;
    LoadClientResult m_r;
    std::vector<uint8_t> m_scratch = std::vector<uint8_t>(256 * 1024);
};

sockaddr_in DeviceSockaddr(const LoadClientOptions& o, int device)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(o.port));
    inet_pton(AF_INET, BenchFrame::DeviceAddress(o.net, device).c_str(), &a.sin_addr);
    return a;
}

// Builds the session with a slot for each requested channel, but opens nothing. It has to be
// called before Run, which starts the sessions it finds.
void Worker::AddDevice(int device)
{
    auto s = std::make_unique<Session>();
    s->device = device;
    s->address = DeviceSockaddr(m_o, device);
    s->main.session = s.get();
    s->main.kind = ConnKind::Main;
    for (int i = 0; i < m_o.channels; ++i) {
        auto c = std::make_unique<Conn>();
        c->session = s.get();
        c->kind = ConnKind::Sub;
        c->subId = i + 1;
        c->media = CMediaChecker(i);
        s->subs.push_back(std::move(c));
    }
    m_sessions.push_back(std::move(s));
}

bool Worker::Connect(Conn& c, const sockaddr_in& address)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // EINPROGRESS is the usual outcome on a non-blocking socket: the handshake goes on and epoll
    // reports its end.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
        close(fd);
        return false;
    }
    c.fd = fd;
    c.state = ConnState::Connecting;
    c.in.clear();
    c.out.clear();
    c.attached = false;
    c.inWindow = false;
    c.media.Reset();
    epoll_event ev{};
    // A connecting socket turns writable when the attempt ends, well or badly; OnEvent then finds
    // out which.
    ev.events = EPOLLOUT;
    ev.data.ptr = &c;
    if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev) != 0) {
        close(fd);
        c.fd = -1;
        c.state = ConnState::Closed;
        return false;
    }
    return true;
}

// Can be called on a closed connection too. The fd of -1 makes OnEvent ignore events for this slot
// that are still waiting in the current batch.
void Worker::CloseConn(Conn& c)
{
    if (c.fd >= 0) {
        epoll_ctl(m_epoll, EPOLL_CTL_DEL, c.fd, nullptr);
        close(c.fd);
    }
    c.fd = -1;
    c.state = ConnState::Closed;
    c.attached = false;
    c.inWindow = false;
    c.in.clear();
    c.out.clear();
    c.media.Reset();
}

void Worker::StartSession(Session& s, uint64_t now)
{
    ++m_r.sessionsStarted;
    s.phase = Phase::LoggingIn;
    s.startedUs = now;
    s.sessionId = 0;
    s.wanted = 0;
    s.attached = 0;
    s.alarmEchoed = false;
    s.nextKeepAliveUs = now + uint64_t(m_o.keepAliveMs) * 1000;
    // An immediate failure leaves the session Down, and OnTick tries again after a second.
    if (!Connect(s.main, s.address)) {
        ++m_r.connectFailures;
        s.phase = Phase::Down;
        s.reconnectAtUs = now + 1'000'000;
    }
}

// Closes the main and all sub-connections together. A planned close reconnects after 50 ms, a
// failure after 1 s, so a device in trouble is not flooded with attempts.
void Worker::CloseSession(Session& s, bool expected, uint64_t now)
{
    CloseConn(s.main);
    for (auto& c : s.subs)
        CloseConn(*c);
    s.phase = Phase::Down;
    s.reconnectAtUs = now + (expected ? 50'000 : 1'000'000);
}

// The connection is closed on return, and for a main or sub-connection so is its whole session.
// Callers must not go on using it without checking `fd`.
void Worker::Fail(Conn& c, uint64_t now)
{
    if (c.kind == ConnKind::Probe) {
        ++m_r.unexpectedCloses;
        CloseConn(c);
        return;
    }
    ++m_r.unexpectedCloses;
    CloseSession(*c.session, false, now);
}

void Worker::UpdateInterest(Conn& c)
{
    if (c.fd < 0)
        return;
    epoll_event ev{};
    // EPOLLOUT is asked for only while bytes are queued. epoll is level-triggered here, so an idle
    // writable socket would otherwise wake the loop again and again.
    ev.events = c.state == ConnState::Connecting ? EPOLLOUT : (EPOLLIN | (c.out.empty() ? 0u : uint32_t(EPOLLOUT)));
    ev.data.ptr = &c;
    epoll_ctl(m_epoll, EPOLL_CTL_MOD, c.fd, &ev);
}

bool Worker::Write(Conn& c, const uint8_t* data, size_t length)
{
    if (c.fd < 0)
        return false;
    // New bytes line up behind those still queued, or messages would mix on the wire. A connection
    // not yet open queues them as well.
    if (!c.out.empty() || c.state != ConnState::Open) {
        c.out.insert(c.out.end(), data, data + length);
        return true;
    }
    ssize_t n = send(c.fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        // A full socket buffer counts as nothing sent, so the whole message is queued below.
        n = 0;
    }
    if (size_t(n) < length) {
        c.out.insert(c.out.end(), data + n, data + length);
        UpdateInterest(c);
    }
    return true;
}

// Sends until the queue is empty or the socket takes no more. The closing UpdateInterest then
// drops or keeps EPOLLOUT to match what is left.
void Worker::Flush(Conn& c)
{
    while (!c.out.empty()) {
        const ssize_t n = send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0)
            break;
        c.out.erase(c.out.begin(), c.out.begin() + n);
    }
    UpdateInterest(c);
}

bool Worker::SendPdu(Conn& c, IPDU& pdu)
{
    int length = 0;
    unsigned char* block = pdu.Encode(&length);
    if (!block)
        return false;
    const bool ok = length > 0 && Write(c, block, size_t(length));
    // The block can go at once, because Write has copied whatever it could not send.
    std::free(block);
    return ok;
}

// The first request depends on the kind: a sub-connection presents the session number from the
// main login, while main and probe connections log in.
void Worker::OnConnected(Conn& c, uint64_t now)
{
    c.state = ConnState::Open;
    c.openedUs = now;
    UpdateInterest(c);
    if (!c.out.empty())
        Flush(c);
    if (c.kind == ConnKind::Sub) {
        CReqSubLogin req;
        req.sessionId = c.session->sessionId;
        req.connectionId = c.subId;
        if (!SendPdu(c, req))
            Fail(c, now);
        return;
    }
    CReqLogin login;
    // The sixth byte is the terminating null.
    std::memcpy(login.userName, "admin", 6);
    std::memcpy(login.password, "admin", 6);
    c.loginSentUs = now;
    if (!SendPdu(c, login))
        Fail(c, now);
}

void Worker::OnLoginReply(Conn& c, uint8_t* message, int length, uint64_t now)
{
    CRepLogin reply;
    reply.Decode(message, length);
    // Probes come first because they have no session to look at. Their work ends with the reply.
    if (c.kind == ConnKind::Probe) {
        if (c.loginSentUs) {
            m_r.probeLatency.Add(now - c.loginSentUs);
            c.loginSentUs = 0;
        }
        CloseConn(c);
        return;
    }
    Session& s = *c.session;
    if (s.phase != Phase::LoggingIn || c.kind != ConnKind::Main)
        return; // a repeated reply changes nothing
    m_r.loginLatency.Add(now - c.loginSentUs);
    s.sessionId = reply.sessionId;
    // With 16 channels requested and 4 reported by the device, 4 sub-connections are opened.
    s.wanted = std::min<int>(m_o.channels, int(reply.channelCount));
    s.phase = Phase::Subscribing;
    if (m_o.alarmType > 0) {
        CReqAlarm alarm;
        alarm.alarmType = m_o.alarmType;
        alarm.operation = 2; // switch the channels on
        if (!SendPdu(c, alarm)) {
            Fail(c, now);
            return;
        }
    }
    s.nextKeepAliveUs = now + uint64_t(m_o.keepAliveMs) * 1000;
    for (int i = 0; i < s.wanted; ++i) {
        if (!Connect(*s.subs[size_t(i)], s.address)) {
            ++m_r.connectFailures;
            // Also closes the sub-connections opened earlier in this loop.
            CloseSession(s, false, now);
            return;
        }
    }
    // Without sub-connections no sub-login reply would arrive to move the session on, so it
    // happens here.
    if (s.wanted == 0) {
        s.phase = Phase::Streaming;
        ++m_r.sessionsStreaming;
    }
}

void Worker::OnSubLoginReply(Conn& c, uint8_t* message, int length)
{
    // A repeated reply must not count twice, or `attached` would reach `wanted` while a connection
    // is still missing.
    if (c.kind != ConnKind::Sub || c.attached)
        return;
    CRepSubLogin reply;
    reply.Decode(message, length);
    Session& s = *c.session;
    if (!reply.success || reply.sessionId != s.sessionId) {
        // The session stays in Subscribing; unless a good reply still follows, the login timeout
        // in OnTick closes it.
        ++m_r.subLoginFailures;
        return;
    }
    c.attached = true;
    // With 4 wanted, the first three replies return here and the fourth goes on to the play
    // request.
    if (++s.attached < s.wanted)
        return;
    // Every sub-connection is in place: ask for all channels at once on the main connection.
    CReqRealPlay play;
    for (int i = 0; i < s.wanted && i < CReqRealPlay::kMapSize; ++i)
        play.channelMap[i] = 1;
    if (!SendPdu(s.main, play)) {
        Fail(s.main, NowUs());
        return;
    }
    s.phase = Phase::Streaming;
    ++m_r.sessionsStreaming;
    if (m_o.churnMinMs > 0) {
        // The distribution needs a lower bound no greater than the upper one, so a maximum below
        // the minimum is raised to it: 5000 and 0 give 5000 each time.
        std::uniform_int_distribution<int> span(m_o.churnMinMs, std::max(m_o.churnMinMs, m_o.churnMaxMs));
        s.closeAtUs = NowUs() + uint64_t(span(m_rng)) * 1000;
    }
}

void Worker::OnMessage(Conn& c, uint8_t* message, int length, uint64_t now)
{
    switch (message[0]) {
    case PDU_CMD_REALPLAY_DATA: {
        CRepRealPlayData media;
        media.Decode(message, length);
        c.media.OnChunk(media.channel, media.data, media.length);
        break;
    }
    case PDU_CMD_LOGIN_REPLY:
        OnLoginReply(c, message, length, now);
        break;
    case PDU_CMD_SUBLOGIN:
        OnSubLoginReply(c, message, length);
        break;
    case PDU_CMD_KEEPALIVE_REPLY:
        // The same command is counted apart by connection: heartbeats on a sub-connection, answers
        // to our keep-alives elsewhere.
        if (c.kind == ConnKind::Sub)
            ++m_r.heartbeats;
        else
            ++m_r.keepAliveReplies;
        break;
    case PDU_CMD_ALARM_REPLY: {
        CRepAlarm alarm;
        alarm.Decode(message, length);
        // The first alarm message on a session's main connection counts as the echo of the alarm
        // request, later ones as reports. Probes have no session, so theirs go under other
        // messages.
        if (!c.session || c.kind != ConnKind::Main)
            ++m_r.otherMessages;
        else if (!c.session->alarmEchoed) {
            c.session->alarmEchoed = true;
            ++m_r.alarmEchoes;
        } else
            ++m_r.alarmReports;
        break;
    }
    default:
        ++m_r.otherMessages;
        break;
    }
}

// Handles the complete messages in `data` and returns the bytes used. From 100 bytes holding
// messages of 40 and 50 it returns 90, and the caller keeps the last 10. A broken header fails the
// connection and uses up everything.
size_t Worker::Parse(Conn& c, uint8_t* data, size_t length, uint64_t now)
{
    size_t at = 0;
    // Handling a message can close the connection, so `fd` is checked before each one.
    while (c.fd >= 0) {
        const int whole = PduHeader::NextMessageLength(data + at, length - at);
        if (whole < 0) {
            ++m_r.protocolErrors;
            Fail(c, now);
            return length;
        }
        if (whole == 0)
            break;
        OnMessage(c, data + at, whole, now);
        at += whole;
    }
    return at;
}

void Worker::OnBytes(Conn& c, uint8_t* data, size_t length, uint64_t now)
{
    m_r.bytesReceived += length;
    // With nothing left over from before, messages are parsed straight from the read buffer and
    // only an incomplete tail is copied.
    if (c.in.empty()) {
        const size_t used = Parse(c, data, length, now);
        if (c.fd >= 0 && used < length)
            c.in.assign(data + used, data + length);
        return;
    }
    c.in.insert(c.in.end(), data, data + length);
    const size_t used = Parse(c, c.in.data(), c.in.size(), now);
    // A connection closed during parsing has already had its buffer cleared, so there is nothing
    // to erase.
    if (c.fd >= 0)
        c.in.erase(c.in.begin(), c.in.begin() + std::min(used, c.in.size()));
}

void Worker::OnEvent(Conn& c, uint32_t events, uint64_t now)
{
    if (c.fd < 0)
        return; // closed earlier in this batch
    if (c.state == ConnState::Connecting) {
        int error = 0;
        socklen_t size = sizeof error;
        // SO_ERROR holds the result of the non-blocking connect; writability alone does not mean
        // success.
        if (getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0 ||
            (events & (EPOLLERR | EPOLLHUP))) {
            ++m_r.connectFailures;
            if (c.kind == ConnKind::Probe)
                CloseConn(c);
            else
                CloseSession(*c.session, false, now);
            return;
        }
        OnConnected(c, now);
        return;
    }
    if (events & EPOLLIN) {
        // A bounded number of reads per event keeps the other connections served.
        for (int round = 0; round < 8 && c.fd >= 0; ++round) {
            const ssize_t n = recv(c.fd, m_scratch.data(), m_scratch.size(), MSG_DONTWAIT);
            if (n > 0) {
                OnBytes(c, m_scratch.data(), size_t(n), now);
                // A short read means the socket was most likely drained. Anything that arrives
                // later raises a new event, so stopping loses nothing.
                if (size_t(n) < m_scratch.size())
                    break;
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            if (n < 0 && errno == EINTR)
                continue;
            Fail(c, now); // the device closed the connection
            return;
        }
    }
    // The reads above may have closed the connection.
    if (c.fd < 0)
        return;
    if ((events & EPOLLOUT) && !c.out.empty())
        Flush(c);
    // With EPOLLIN set, the reads meet the end or the error themselves, after taking the data that
    // came before it.
    if ((events & (EPOLLERR | EPOLLHUP)) && !(events & EPOLLIN))
        Fail(c, now);
}

// First frees slots whose login reply is overdue, then sends a probe from the first free slot to a
// random device. The loop runs through all slots even after finding a free one, so that every
// overdue probe is closed.
void Worker::LaunchProbe(uint64_t now)
{
    Conn* free = nullptr;
    for (auto& p : m_probes) {
        if (p->fd >= 0 && p->loginSentUs && now - p->openedUs > kProbeTimeoutUs) {
            ++m_r.loginTimeouts;
            CloseConn(*p);
        }
        if (p->fd < 0 && !free)
            free = p.get();
    }
    // With no free slot the probe is counted as skipped, not postponed.
    if (!free) {
        ++m_r.probesSkipped;
        return;
    }
    std::uniform_int_distribution<size_t> pick(0, m_allDevices.size() - 1);
    const int device = m_allDevices[pick(m_rng)];
    if (!Connect(*free, DeviceSockaddr(m_o, device)))
        ++m_r.connectFailures;
    free->openedUs = now;
}

// Marks the connections attached to streaming sessions at this moment; later ones do not join.
// CloseConn clears the mark, so the rates cover only connections that last through the window.
void Worker::OpenWindow()
{
    m_windowOpen = true;
    m_windowStartUs = NowUs();
    for (auto& s : m_sessions) {
        if (s->phase != Phase::Streaming)
            continue;
        for (auto& c : s->subs) {
            if (c->fd >= 0 && c->attached) {
                c->inWindow = true;
                c->windowBase = c->media.Counters().frames;
            }
        }
    }
}

void Worker::CloseWindow(uint64_t now)
{
    const double seconds = double(now - m_windowStartUs) / 1e6;
    m_r.windowSec = seconds;
    if (!m_windowOpen || seconds <= 0)
        return;
    for (auto& s : m_sessions)
        for (auto& c : s->subs)
            if (c->inWindow && c->fd >= 0)
                m_r.fps.push_back(double(c->media.Counters().frames - c->windowBase) / seconds);
}

// Does the timed work of the sessions: reconnects, login timeouts, planned closes and keep-alives,
// then the probes that are due.
void Worker::OnTick(uint64_t now)
{
    const uint64_t endUs = m_startUs + uint64_t(m_o.durationSec * 1e6);
    for (auto& sp : m_sessions) {
        Session& s = *sp;
        switch (s.phase) {
        case Phase::Down:
            // No new session in the last second: it could not stream anyway.
            if (now >= s.reconnectAtUs && now + 1'000'000 < endUs)
                StartSession(s, now);
            break;
        case Phase::LoggingIn:
        case Phase::Subscribing:
            if (now - s.startedUs > kLoginTimeoutUs) {
                ++m_r.loginTimeouts;
                CloseSession(s, false, now);
            }
            break;
        case Phase::Streaming:
            if (m_o.churnMinMs > 0 && now >= s.closeAtUs) {
                ++m_r.churnCloses;
                CloseSession(s, true, now);
            }
            break;
        }
        if (s.phase != Phase::Down && s.main.state == ConnState::Open && now >= s.nextKeepAliveUs) {
            CReqKeeplive keepAlive;
            SendPdu(s.main, keepAlive);
            s.nextKeepAliveUs = now + uint64_t(m_o.keepAliveMs) * 1000;
        }
    }
    if (m_o.probesPerSecond > 0 && !m_allDevices.empty()) {
        // The total rate is split among the workers: 100 probes a second over 4 threads is 25
        // each, one every 40,000 us.
        const double perWorker = double(m_o.probesPerSecond) / m_o.threads;
        const uint64_t interval = uint64_t(1e6 / perWorker);
        if (m_nextProbeUs == 0)
            m_nextProbeUs = now + interval;
        // Launches one probe for each interval passed since the last tick. The guard limits
        // catching up after a stall to 100 a tick.
        for (int guard = 0; now >= m_nextProbeUs && guard < 100; ++guard) {
            LaunchProbe(now);
            m_nextProbeUs += interval;
        }
    }
}

// Runs on the worker's own thread until the common end time. In each pass socket events come
// first, then the opening of the window, then the tick if 20 ms have passed.
void Worker::Run()
{
    m_epoll = epoll_create1(EPOLL_CLOEXEC);
    if (m_epoll < 0)
        return;
    // Probes choose from the whole device range, not just the devices this worker has sessions
    // with.
    for (int d = 0; d < m_o.devices; ++d)
        m_allDevices.push_back(m_o.firstDevice + d);
    for (size_t i = 0; i < kProbePool && m_o.probesPerSecond > 0; ++i) {
        auto p = std::make_unique<Conn>();
        p->kind = ConnKind::Probe;
        m_probes.push_back(std::move(p));
    }
    const uint64_t endUs = m_startUs + uint64_t(m_o.durationSec * 1e6);
    const uint64_t windowUs = m_startUs + uint64_t(m_o.warmupSec * 1e6);
    uint64_t now = NowUs();
    for (auto& s : m_sessions)
        StartSession(*s, now);

    std::vector<epoll_event> events(512);
    uint64_t nextTickUs = 0;
    while ((now = NowUs()) < endUs) {
        // The 10 ms limit lets ticks and the end time be noticed without traffic. On an error n is
        // -1 and no event is handled.
        const int n = epoll_wait(m_epoll, events.data(), int(events.size()), 10);
        now = NowUs();
        for (int i = 0; i < n; ++i)
            OnEvent(*static_cast<Conn*>(events[size_t(i)].data.ptr), events[size_t(i)].events, now);
        if (!m_windowOpen && now >= windowUs)
            OpenWindow();
        if (now >= nextTickUs) {
            OnTick(now);
            nextTickUs = now + 20'000;
        }
    }
    // Rates and media counters are taken before the sessions close, because closing clears the
    // window marks and resets the checkers.
    CloseWindow(NowUs());
    for (auto& s : m_sessions) {
        for (auto& c : s->subs)
            m_r.media.Add(c->media.Counters());
        CloseSession(*s, true, now);
    }
    for (auto& p : m_probes)
        CloseConn(*p);
    close(m_epoll);
    m_epoll = -1;
}

// Adds up one worker's counters and joins its samples. The window length is the maximum, not the
// sum, since the workers' windows run side by side. `discovered` is left alone: CLoadClient::Run
// sets it itself.
void MergeResult(LoadClientResult& into, LoadClientResult& from)
{
    into.media.Add(from.media);
    into.loginLatency.Merge(from.loginLatency);
    into.probeLatency.Merge(from.probeLatency);
    into.sessionsStarted += from.sessionsStarted;
    into.sessionsStreaming += from.sessionsStreaming;
    into.churnCloses += from.churnCloses;
    into.unexpectedCloses += from.unexpectedCloses;
    into.connectFailures += from.connectFailures;
    into.loginTimeouts += from.loginTimeouts;
    into.subLoginFailures += from.subLoginFailures;
    into.alarmEchoes += from.alarmEchoes;
    into.alarmReports += from.alarmReports;
    into.heartbeats += from.heartbeats;
    into.keepAliveReplies += from.keepAliveReplies;
    into.otherMessages += from.otherMessages;
    into.protocolErrors += from.protocolErrors;
    into.bytesReceived += from.bytesReceived;
    into.probesSkipped += from.probesSkipped;
    into.windowSec = std::max(into.windowSec, from.windowSec);
    into.fps.insert(into.fps.end(), from.fps.begin(), from.fps.end());
}

} // namespace

// Returns the number of replies heard within a second, or -1 if the socket cannot be created or
// bound. Replies are not compared, so a device answering twice counts twice.
int CLoadClient::Discover() const
{
    // The responders broadcast their replies to the port they listen on, so listen there
    // beside them, and broadcast the search too: a unicast to a shared port reaches only
    // one of the sockets bound to it.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    // Room for every reply of a thousand devices at once: they come in a burst.
    const int room = 4 << 20;
    // SO_RCVBUFFORCE may exceed the system limit but needs the CAP_NET_ADMIN privilege; without it
    // the plain option gets what the limit allows.
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room) != 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(uint16_t(m_options.discoverPort));
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    int found = -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0) {
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(uint16_t(m_options.discoverPort));
        inet_pton(AF_INET, "127.255.255.255", &target.sin_addr);
        uint8_t request[PduHeader::kSize] = {PDU_CMD_QUERY_CONFIG};
        sendto(fd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&target), sizeof target);
        found = 0;
        const uint64_t until = NowUs() + 1'000'000;
        // A receive gives up after 100 ms, so the loop sees its deadline even when nothing
        // arrives.
        timeval tv{0, 100'000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        uint8_t reply[512];
        while (NowUs() < until) {
            const ssize_t n = recv(fd, reply, sizeof reply, 0);
            // Whole replies; the search itself comes back too and is skipped.
            if (n == CRepDiscovery::kSize && reply[0] == PDU_CMD_QUERY_CONFIG_REPLY)
                ++found;
        }
    }
    close(fd);
    return found;
}

LoadClientResult CLoadClient::Run()
{
    LoadClientResult result;
    if (m_options.discoverPort > 0)
        result.discovered = Discover();
    // No more threads than devices, and at least one: 8 threads for 3 devices become 3.
    const int threads = std::max(1, std::min(m_options.threads, std::max(1, m_options.devices)));
    LoadClientOptions options = m_options;
    // Workers divide the probe rate by this value, so it must be the number of threads really
    // started.
    options.threads = threads;
    // A common start makes the warm-up and the end fall at the same time in all workers.
    const uint64_t start = NowUs();
    std::vector<std::unique_ptr<Worker>> workers;
    for (int t = 0; t < threads; ++t)
        workers.push_back(std::make_unique<Worker>(options, t, start));
    // Deals the devices out in turn: of 5 devices on 2 threads, worker 0 gets the first, third and
    // fifth.
    for (int d = 0; d < options.devices; ++d)
        workers[size_t(d % threads)]->AddDevice(options.firstDevice + d);
    std::vector<std::thread> running;
    for (auto& w : workers)
        running.emplace_back([&w] { w->Run(); });
    for (auto& t : running)
        t.join();
    for (auto& w : workers)
        MergeResult(result, w->Result());
    return result;
}
