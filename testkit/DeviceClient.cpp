/*
 * A blocking TCP client around one descriptor: requests are encoded to bytes and pushed out in
 * full, and replies come back as a fixed-size header followed by the body length it announces.
 * ReadExact, ReadMessage and WaitEof turn their time-out into one deadline, so a peer that
 * trickles bytes cannot stretch it. The request helpers take the very next message as their
 * answer, so other traffic must not be pending; ReadUntil skips such traffic. A read that fails
 * part-way leaves the stream in the middle of a message, so no framed read can follow it.
 */
#include "testkit/DeviceClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "protocol/PduHeader.h"
#include "protocol/messages/CRepLogin.h"
#include "protocol/messages/CReqAlarm.h"
#include "protocol/messages/CReqLogin.h"
#include "protocol/messages/CReqSubLogin.h"

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, 0 once it has passed.
int LeftMs(Clock::time_point deadline)
{
    // poll takes a negative time-out as "wait for ever", so a passed deadline must give 0, which
    // only checks. The cast drops fractions: 0.9 ms left also becomes 0.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

// True when `fd` becomes readable before `deadline`.
bool WaitReadable(int fd, Clock::time_point deadline)
{
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        int n = poll(&p, 1, LeftMs(deadline));
        // A signal restarts the wait with only the time still left.
        if (n < 0 && errno == EINTR)
            continue;
        // A hang-up or socket error also counts as readable here; the recv that follows tells them
        // apart.
        return n > 0;
    }
}

} // namespace

Bytes Encoded(IPDU& message)
{
    int length = 0;
    // The block belongs to this function once Encode returns it, and is freed after the copy.
    unsigned char* bytes = message.Encode(&length);
    Bytes out;
    if (bytes) {
        out.assign(bytes, bytes + length);
        std::free(bytes);
    }
    return out;
}

void SetLoginFields(CReqLogin& login, const std::string& user, const std::string& password)
{
    // Cleared first, so that a shorter name leaves no bytes of an earlier one behind it.
    std::memset(login.userName, 0, sizeof login.userName);
    std::memset(login.password, 0, sizeof login.password);
    std::memcpy(login.userName, user.data(), std::min(user.size(), sizeof login.userName));
    std::memcpy(login.password, password.data(), std::min(password.size(), sizeof login.password));
}

DeviceClient::~DeviceClient()
{
    Close();
}

DeviceClient::DeviceClient(DeviceClient&& other) noexcept : m_fd(other.Release()) {}

// Adopt closes the socket held so far before it takes the other one, so assigning over a live
// client leaks no descriptor.
DeviceClient& DeviceClient::operator=(DeviceClient&& other) noexcept
{
    if (this != &other)
        Adopt(other.Release());
    return *this;
}

bool DeviceClient::Connect(const std::string& ip, int port, int receiveBuffer)
{
    Close();
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return false;
    // Set before the connect because TCP settles its window scaling in the handshake.
    if (receiveBuffer > 0)
        setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    int one = 1;
    setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    // inet_pton accepts numeric IPv4 addresses only; a host name fails here.
    if (inet_pton(AF_INET, ip.c_str(), &to.sin_addr) != 1 ||
        connect(m_fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        Close();
        return false;
    }
    return true;
}

bool DeviceClient::SendBytes(const void* data, size_t size)
{
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that would end the process. One send may take only part of the data, hence the loop.
        ssize_t n = ::send(m_fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

bool DeviceClient::Send(IPDU& message)
{
    Bytes bytes = Encoded(message);
    // A message that encodes to nothing counts as a failed send, so Ask does not wait for a reply
    // to it.
    return !bytes.empty() && SendBytes(bytes);
}

bool DeviceClient::ReadExact(void* out, size_t size, int timeoutMs)
{
    if (m_fd < 0)
        return false;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    auto* p = static_cast<uint8_t*>(out);
    while (size > 0) {
        if (!WaitReadable(m_fd, deadline))
            return false;
        // Readiness is only a hint: a plain recv on this blocking socket could still hang past the
        // deadline. With MSG_DONTWAIT it gives EAGAIN and the loop polls again.
        ssize_t n = recv(m_fd, p, size, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // 0 means the peer closed before `size` bytes came; the bytes already taken are not put
        // back.
        if (n <= 0)
            return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

bool DeviceClient::ReadMessage(Bytes& out, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    out.resize(PduHeader::kSize);
    if (!ReadExact(out.data(), out.size(), timeoutMs))
        return false;
    // With the whole body still to come the framer answers 0 (or -1: the stream is lost).
    if (PduHeader::NextMessageLength(out.data(), out.size()) < 0)
        return false;
    const uint32_t body = PduHeader::BodyLengthOf(out.data());
    out.resize(PduHeader::kSize + body);
    // Header and body share one time-out: with 5000 ms and a header that took 1200 ms, the body
    // gets 3800 ms.
    return body == 0 || ReadExact(out.data() + PduHeader::kSize, body, LeftMs(deadline));
}

Bytes DeviceClient::ReadMessage(int timeoutMs)
{
    Bytes message;
    // A failed read may leave a header or a half-filled body in `message`, so an empty vector is
    // returned instead.
    if (!ReadMessage(message, timeoutMs))
        return {};
    return message;
}

Bytes DeviceClient::ReadUntil(uint8_t command, int maxMessages, int timeoutMs)
{
    Bytes message;
    // The time-out starts anew for each message: 64 messages of up to 5000 ms each may take 320 s.
    // Messages with another command are dropped.
    for (int i = 0; i < maxMessages; ++i) {
        if (!ReadMessage(message, timeoutMs))
            return {};
        if (message[0] == command)
            return message;
    }
    return {};
}

bool DeviceClient::WaitEof(int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    uint8_t skipped[256];
    for (;;) {
        if (m_fd < 0 || !WaitReadable(m_fd, deadline))
            return false;
        ssize_t n = recv(m_fd, skipped, sizeof skipped, MSG_DONTWAIT);
        if (n == 0)
            return true;
        // A reset counts as a close. EINTR and EAGAIN go round again under the same deadline, as
        // does data that was read and thrown away.
        if (n < 0 && errno != EINTR && errno != EAGAIN)
            return errno == ECONNRESET;
    }
}

Bytes DeviceClient::Ask(IPDU& request)
{
    return Send(request) ? ReadMessage() : Bytes{};
}

Bytes DeviceClient::Login(const std::string& user, const std::string& password, bool bodyForm)
{
    CReqLogin login;
    SetLoginFields(login, user, password);
    login.bodyForm = bodyForm;
    return Ask(login);
}

Bytes DeviceClient::SubLogin(uint32_t session, int connectionId)
{
    CReqSubLogin sub;
    sub.sessionId = session;
    sub.connectionId = connectionId;
    return Ask(sub);
}

Bytes DeviceClient::SubscribeAlarm(int type, int operation)
{
    CReqAlarm alarm;
    alarm.alarmType = type;
    alarm.operation = operation;
    return Ask(alarm);
}

uint32_t DeviceClient::SessionOf(const Bytes& loginReply)
{
    if (loginReply.size() < size_t(PduHeader::kSize) || loginReply[0] != PDU_CMD_LOGIN_REPLY)
        return 0;
    // Decoding works on a copy, so the caller's reply stays untouched.
    Bytes copy = loginReply;
    CRepLogin reply;
    reply.Decode(copy.data(), int(copy.size()));
    return reply.sessionId;
}

void DeviceClient::Adopt(int fd)
{
    Close();
    m_fd = fd;
}

int DeviceClient::Release()
{
    // Leaving -1 behind keeps this client's destructor from closing a socket that now belongs to
    // the caller.
    return std::exchange(m_fd, -1);
}

void DeviceClient::Close()
{
    if (m_fd >= 0)
        close(m_fd);
    // A second Close then does nothing, rather than closing a number the system may have given to
    // another file.
    m_fd = -1;
}
