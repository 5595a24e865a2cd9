#include "DeviceTestSupport.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "device/discovery/CDeviceRegistry.h"
#include "net/NetClock.h"
#include "protocol/messages/CReqLogin.h"
#include "protocol/messages/CReqSubLogin.h"
#include "tools/ByteOrder.h"

namespace {
// Devices under test answer no discovery on the real port and never broadcast beyond
// loopback; the discovery tests set their own endpoint.
const bool g_quietDiscovery = [] {
    CDeviceRegistry::Instance().SetDiscoveryEndpoint("127.255.255.255", 0);
    return true;
}();
} // namespace

std::string NextTestAddress()
{
    static std::atomic<int> counter{0};
    int n = counter.fetch_add(1);
    unsigned pid = unsigned(getpid());
    // Second octet from the process, the rest from the counter: 62500 addresses each.
    unsigned second = 10 + pid % 240;
    unsigned third = unsigned(n / 250) % 250 + 1;
    unsigned fourth = unsigned(n % 250) + 1;
    return "127." + std::to_string(second) + "." + std::to_string(third) + "." + std::to_string(fourth);
}

int FreePort(const std::string& ip)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    a.sin_port = 0;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        socklen_t len = sizeof a;
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    close(s);
    return port;
}

Bytes Encoded(IPDU& message)
{
    int length = 0;
    unsigned char* bytes = message.Encode(&length);
    Bytes out;
    if (bytes) {
        out.assign(bytes, bytes + length);
        std::free(bytes);
    }
    return out;
}

Bytes RawMessage(uint8_t command, const Bytes& body)
{
    Bytes m(32 + body.size(), 0);
    m[0] = command;
    putU32(m.data() + 4, uint32_t(body.size()));
    std::copy(body.begin(), body.end(), m.begin() + 32);
    return m;
}

TestClient::~TestClient()
{
    Close();
}

bool TestClient::Connect(const std::string& ip, int port)
{
    Close();
    m_fd = socket(AF_INET, SOCK_STREAM, 0);
    if (m_fd < 0)
        return false;
    timeval tv{5, 0};
    setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    return connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

bool TestClient::SendBytes(const Bytes& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

bool TestClient::ReadExact(uint8_t* out, size_t n)
{
    size_t done = 0;
    while (done < n) {
        ssize_t r = recv(m_fd, out + done, n - done, 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        done += size_t(r);
    }
    return true;
}

Bytes TestClient::ReadMessage()
{
    Bytes m(32);
    if (m_fd < 0 || !ReadExact(m.data(), 32))
        return {};
    uint32_t body = getU32(m.data() + 4);
    if (body > (1u << 20))
        return {};
    m.resize(32 + body);
    if (body && !ReadExact(m.data() + 32, body))
        return {};
    return m;
}

bool TestClient::WaitEof()
{
    uint8_t b;
    for (;;) {
        ssize_t r = recv(m_fd, &b, 1, 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r == 0)
            return true;
        if (r < 0)
            return errno == ECONNRESET;
        // Bytes still in flight before the close (heartbeats, replies): skip them.
    }
}

void TestClient::Close()
{
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
}

void SetLoginFields(CReqLogin& login, const std::string& user, const std::string& password)
{
    std::memset(login.userName, 0, sizeof login.userName);
    std::memset(login.password, 0, sizeof login.password);
    std::memcpy(login.userName, user.data(), std::min(user.size(), sizeof login.userName));
    std::memcpy(login.password, password.data(), std::min(password.size(), sizeof login.password));
}

Bytes LoginOn(TestClient& client, const std::string& user, const std::string& password)
{
    CReqLogin login;
    SetLoginFields(login, user, password);
    login.bodyForm = true;
    if (!client.Send(login))
        return {};
    return client.ReadMessage();
}

Bytes SubLoginOn(TestClient& client, uint32_t session, int connectionId)
{
    Bytes m = RawMessage(0xF1);
    putU32(m.data() + 8, session);
    m[13] = uint8_t(connectionId + 1);
    if (!client.SendBytes(m))
        return {};
    return client.ReadMessage();
}

std::atomic<uint64_t> FakeClock::s_now{1000000000};

FakeClock::FakeClock()
{
    NET_TOOL::SetNetClock(&FakeClock::Now);
}

FakeClock::~FakeClock()
{
    NET_TOOL::SetNetClock(nullptr);
}

uint64_t FakeClock::Now()
{
    return s_now.load();
}

void FakeClock::Advance(uint64_t ms)
{
    s_now.fetch_add(ms);
}

void DeviceTest::StartDevice(int channels, const std::string& u, const std::string& p)
{
    user = u;
    password = p;
    ip = NextTestAddress();
    port = FreePort(ip);
    ASSERT_NE(port, 0);
    device = std::make_unique<CDevice>(channels);
    device->SetAccount(u, p);
    ASSERT_EQ(device->Init(), 0);
    std::u16string wide(ip.begin(), ip.end());
    ASSERT_EQ(device->Start(port, wide.c_str()), 1);
}

void DeviceTest::StopDevice()
{
    if (!device)
        return;
    EXPECT_EQ(device->Stop(), 1);
    device->Uninit();
    device.reset();
}

std::unique_ptr<TestClient> DeviceTest::Connect()
{
    auto client = std::make_unique<TestClient>();
    EXPECT_TRUE(client->Connect(ip, port));
    return client;
}

std::unique_ptr<TestClient> DeviceTest::LoggedInClient(uint32_t* session)
{
    auto client = Connect();
    Bytes reply = LoginOn(*client, user, password);
    EXPECT_EQ(reply.size(), 32u);
    if (reply.size() == 32) {
        EXPECT_EQ(reply[0], 0xB0);
        EXPECT_EQ(reply[8], 0) << "login refused";
        if (session)
            *session = getU32(reply.data() + 16);
    }
    return client;
}

CDataCenter::Counts DeviceTest::Counts()
{
    CDataCenter* center = device ? device->DataCenter() : nullptr;
    return center ? center->GetCounts() : CDataCenter::Counts{};
}
