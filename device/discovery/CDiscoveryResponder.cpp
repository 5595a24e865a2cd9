#include "device/discovery/CDiscoveryResponder.h"

#include <new>

#include "device/discovery/CDeviceRegistry.h"
#include "device/discovery/CMulticastSocket.h"
#include "net/TPEngine.h"
#include "protocol/PduBuffer.h"
#include "protocol/messages/CRepDiscovery.h"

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

void CDiscoveryResponder::AnswerDiscovery(const uint8_t* /*request*/, int /*length*/)
{
    if (!m_socket)
        return;
    m_answered.fetch_add(1, std::memory_order_relaxed);
    CDeviceRegistry::Instance().VisitRunning([this](const CDeviceRegistry::Map& running) {
        // Room for a whole answer on top of one still leaving.
        m_socket->ReserveSendQueue(int(running.size()) * 2);
        for (const auto& [key, entry] : running) {
            CRepDiscovery reply;
            reply.address = key.address;
            reply.port = key.port;
            if (CRefPtr<CAutoBuffer> buffer = EncodeBuffer(reply))
                m_socket->Send(buffer.get());
        }
    });
}
