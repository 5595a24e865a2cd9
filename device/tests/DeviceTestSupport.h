#pragma once
// Helpers for the device tests: fresh loopback addresses, a blocking client socket that
// speaks whole messages, a fake millisecond clock, and a fixture that starts a device.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/connections/CDataCenter.h"
#include "device/CDevice.h"
#include "protocol/IPDU.h"

using Bytes = std::vector<uint8_t>;

// 127.x.y.z unique within this test process (and very likely among parallel processes).
std::string NextTestAddress();
// A TCP port free on `ip` right now.
int FreePort(const std::string& ip);

Bytes Encoded(IPDU& message);
Bytes RawMessage(uint8_t command, const Bytes& body = {});

// A blocking client connection. Reads give up after a few seconds, so a missing reply
// fails the test instead of hanging it.
class TestClient {
public:
    TestClient() = default;
    ~TestClient();
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    bool Connect(const std::string& ip, int port);
    bool SendBytes(const Bytes& bytes);
    bool Send(IPDU& message) { return SendBytes(Encoded(message)); }
    // One whole message (header and body); empty on EOF, error or time-out.
    Bytes ReadMessage();
    // True when the peer closed (reads 0) before any further byte came.
    bool WaitEof();
    void Close();
    int fd() const { return m_fd; }

private:
    bool ReadExact(uint8_t* out, size_t n);
    int m_fd = -1;
};

class CReqLogin;
void SetLoginFields(CReqLogin& login, const std::string& user, const std::string& password);
// Sends a login and returns its reply (empty when none came).
Bytes LoginOn(TestClient& client, const std::string& user = "", const std::string& password = "");
// Sends a binary sub-login for (session, connection id) and returns the reply.
Bytes SubLoginOn(TestClient& client, uint32_t session, int connectionId);

// The process-wide network clock, under the test's control while the object lives.
class FakeClock {
public:
    FakeClock();
    ~FakeClock();
    void Advance(uint64_t ms);

private:
    static uint64_t Now();
    static std::atomic<uint64_t> s_now;
};


// Starts a device on a fresh address; TearDown stops, uninitialises and deletes it.
class DeviceTest : public ::testing::Test {
protected:
    void TearDown() override { StopDevice(); }

    void StartDevice(int channels = 4, const std::string& user = "", const std::string& password = "");
    void StopDevice();
    std::unique_ptr<TestClient> Connect();
    // A connected and logged-in client; its session id in *session.
    std::unique_ptr<TestClient> LoggedInClient(uint32_t* session = nullptr);
    CDataCenter::Counts Counts();

    std::unique_ptr<CDevice> device;
    std::string ip;
    int port = 0;
    std::string user, password;
};
