/*
 * Blocking calls that take one viewer from login to live video on a main and a sub-connection.
 * Requests go out through an encode-and-send helper, and replies are awaited by reading whole
 * messages until the wanted command byte turns up. The session number from the login reply ties
 * the second socket to the first.
 */
#include "bench/BenchClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "protocol/messages/CReqKeeplive.h"
#include "protocol/messages/CReqLogin.h"
#include "protocol/messages/CReqRealPlay.h"
#include "protocol/messages/CReqSubLogin.h"
#include "tools/ByteOrder.h"

namespace BenchClient {

int Connect(const std::string& ip, int port, int rcvbuf)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    // The size has to be set before connecting, because TCP settles its window scale in the
    // handshake.
    if (rcvbuf > 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, ip.c_str(), &addr.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool SendAll(int fd, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

bool ReadFull(int fd, void* data, size_t size)
{
    char* p = static_cast<char*>(data);
    while (size > 0) {
        ssize_t n = recv(fd, p, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

bool ReadMessage(int fd, std::vector<uint8_t>& out)
{
    out.resize(32);
    if (!ReadFull(fd, out.data(), 32))
        return false;
    // Bytes 4 to 7 hold the body length. A length over 16 MiB (1 << 24) fails before the buffer
    // grows to it.
    uint32_t body = getU32(out.data() + 4);
    if (body > (1u << 24))
        return false;
    out.resize(32 + body);
    return body == 0 || ReadFull(fd, out.data() + 32, body);
}

namespace {

bool SendPdu(int fd, IPDU& pdu)
{
    int length = 0;
    unsigned char* bytes = pdu.Encode(&length);
    if (!bytes)
        return false;
    bool ok = SendAll(fd, bytes, size_t(length));
    // The encoded block belongs to this function and is released whether or not the send worked.
    std::free(bytes);
    return ok;
}

// Drops messages with other commands, but reads at most 64 in all, so a peer that keeps sending
// something else cannot hold the caller forever. On success `message` holds the match.
bool WaitFor(int fd, uint8_t command, std::vector<uint8_t>& message)
{
    for (int i = 0; i < 64; ++i) {
        if (!ReadMessage(fd, message))
            return false;
        if (message[0] == command)
            return true;
    }
    return false;
}

} // namespace

// Steps run in order and stop at the first failure. Sockets opened by then stay in `out`, and
// closing them is up to the caller.
bool Subscribe(const std::string& ip, int port, int channel, Subscription& out, int subRcvbuf)
{
    std::vector<uint8_t> message;
    out.mainFd = Connect(ip, port);
    if (out.mainFd < 0)
        return false;
    CReqLogin login;
    std::strcpy(login.userName, "bench");
    std::strcpy(login.password, "bench");
    if (!SendPdu(out.mainFd, login) || !WaitFor(out.mainFd, 0xB0, message))
        return false;
    out.session = getU32(message.data() + 16);

    out.subFd = Connect(ip, port, subRcvbuf);
    if (out.subFd < 0)
        return false;
    CReqSubLogin sub;
    sub.sessionId = out.session;
    sub.connectionId = channel + 1;
    if (!SendPdu(out.subFd, sub) || !WaitFor(out.subFd, 0xF1, message))
        return false;

    CReqRealPlay play;
    play.channelMap[channel] = 1;
    CReqKeeplive keepAlive;
    return SendPdu(out.mainFd, play) && SendPdu(out.mainFd, keepAlive) && WaitFor(out.mainFd, 0xB1, message);
}

} // namespace BenchClient
