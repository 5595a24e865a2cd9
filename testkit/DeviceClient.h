#pragma once
// The one client kit of tests and load programs: a blocking connection to a device that
// speaks whole messages through protocol/'s own encoders and framer. Every read is bounded
// by a time-out, so a missing reply fails a test instead of hanging it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CReqLogin;
class IPDU;

using Bytes = std::vector<uint8_t>;

// The whole message `message` encodes; empty when it encodes nothing.
Bytes Encoded(IPDU& message);
// Header-form user name and password, cut to the field size (a full field has no NUL).
void SetLoginFields(CReqLogin& login, const std::string& user, const std::string& password);

class DeviceClient {
public:
    static constexpr int kTimeoutMs = 5000;

    DeviceClient() = default;
    // Adopts a connected socket.
    explicit DeviceClient(int fd) : m_fd(fd) {}
    ~DeviceClient();
    DeviceClient(DeviceClient&& other) noexcept;
    DeviceClient& operator=(DeviceClient&& other) noexcept;
    DeviceClient(const DeviceClient&) = delete;
    DeviceClient& operator=(const DeviceClient&) = delete;

    // A blocking socket with TCP_NODELAY; receiveBuffer > 0 sets SO_RCVBUF before the
    // connect. Sends block as long as the peer does not read.
    bool Connect(const std::string& ip, int port, int receiveBuffer = 0);
    bool SendBytes(const void* data, size_t size);
    bool SendBytes(const Bytes& bytes) { return SendBytes(bytes.data(), bytes.size()); }
    bool Send(IPDU& message);

    // Exactly `size` bytes within timeoutMs; false on close, error or time-out.
    bool ReadExact(void* out, size_t size, int timeoutMs = kTimeoutMs);
    // One whole message (header and body) into `out`; false on close, error, time-out, or
    // a header announcing a body longer than any message has (the stream is lost).
    bool ReadMessage(Bytes& out, int timeoutMs = kTimeoutMs);
    Bytes ReadMessage(int timeoutMs = kTimeoutMs);
    // Skips up to `maxMessages` other messages to the next one with `command`, each read
    // within timeoutMs; empty when none came.
    Bytes ReadUntil(uint8_t command, int maxMessages = 64, int timeoutMs = kTimeoutMs);
    // True when the peer closes (or resets) within timeoutMs; bytes still in flight before
    // the close are skipped.
    bool WaitEof(int timeoutMs = kTimeoutMs);

    // Sends `request` and returns the next message (empty when none came).
    Bytes Ask(IPDU& request);
    // Sends a login and returns the reply (empty when none came). The body form carries
    // any length of name; the header form is what most clients send.
    Bytes Login(const std::string& user = "", const std::string& password = "", bool bodyForm = true);
    // A binary sub-login for (session, connection id); returns the reply.
    Bytes SubLogin(uint32_t session, int connectionId);
    // Switches alarm `type` with `operation` and returns the device's echo.
    Bytes SubscribeAlarm(int type, int operation);
    // The session id of a login reply; 0 when `reply` is not one.
    static uint32_t SessionOf(const Bytes& loginReply);

    void Adopt(int fd);
    // Hands the socket over; this client is closed afterwards.
    int Release();
    void Close();
    int fd() const { return m_fd; }

private:
    int m_fd = -1;
};
