#include "device/discovery/CDiscoveryResponder.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <new>

#include "device/discovery/CDeviceRegistry.h"
#include "device/discovery/CMulticastSocket.h"
#include "net/TPEngine.h"
#include "tools/ByteOrder.h"

namespace {

// Every simulated device announces the same MAC and type text.
constexpr char kMacAndType[] = "BC-30-5B-B4-A9-CFIPC-XXX05";
static_assert(sizeof kMacAndType == 27);

} // namespace

void CDiscoveryResponder::EngineDeleter::operator()(TPEngine* engine) const
{
    TPEngineDestroy(engine);
}

CDiscoveryResponder::CDiscoveryResponder() = default;

CDiscoveryResponder::~CDiscoveryResponder()
{
    if (m_socket)
        m_socket->Close();
    m_socket.reset();
    m_engine.reset();
}

int CDiscoveryResponder::Start(const char* /*ipText*/, const char* broadcastIp, int port)
{
    m_engine.reset(TPEngineCreate(0));
    if (!m_engine)
        return -1;
    m_socket.reset(new (std::nothrow) CMulticastSocket(m_engine.get()));
    if (!m_socket)
        return -1;
    m_socket->SetOwner(this);
    if (m_socket->SetBroadcastAddress(broadcastIp) != 0)
        return -1;
    // The socket binds any address on the port whatever the device's address: on Linux a
    // socket bound to a unicast address hears no broadcasts.
    const int opened = m_socket->Open(broadcastIp, port);
    if (opened != 0) {
        m_socket->Close();
        return opened < 0 ? opened : -1;
    }
    return 0;
}

unsigned char* CDiscoveryResponder::BuildReply(uint32_t address, int port)
{
    auto* reply = static_cast<unsigned char*>(std::calloc(kReplySize, 1));
    if (!reply)
        return nullptr;
    reply[0] = 0xB3;
    reply[1] = 0x01;
    reply[2] = 27;
    putU32(reply + 4, 88);
    std::memcpy(reply + 8, "config", 7);
    reply[16] = 0x02;
    // Addresses stay in network byte order, as they travel.
    std::memcpy(reply + 56, &address, 4);
    const uint32_t mask = inet_addr("255.255.255.0");
    const uint32_t gateway = inet_addr("10.1.1.1");
    std::memcpy(reply + 60, &mask, 4);
    std::memcpy(reply + 64, &gateway, 4);
    putU16(reply + 94, 80);
    putU16(reply + 98, uint16_t(port));
    std::memcpy(reply + 119, kMacAndType, sizeof kMacAndType);
    return reply;
}

void CDiscoveryResponder::AnswerDiscovery(const uint8_t* /*request*/, int /*length*/)
{
    if (!m_socket)
        return;
    m_answered.fetch_add(1, std::memory_order_relaxed);
    CDeviceRegistry::Instance().VisitRunning([this](const CDeviceRegistry::Map& running) {
        // Room for a whole answer on top of one still leaving.
        m_socket->ReserveSendQueue(int(running.size()) * 2);
        for (const auto& [key, entry] : running) {
            unsigned char* bytes = BuildReply(key.address, key.port);
            if (!bytes)
                continue;
            CRefPtr<CAutoBuffer> buffer(CreateAutoBuffer(kReplySize, bytes, false));
            if (!buffer) {
                std::free(bytes);
                continue;
            }
            m_socket->Send(buffer.get());
        }
    });
}
