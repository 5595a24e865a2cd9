/*
 * Keeps a process-wide map from (port, address) to the device running there, and ties one
 * discovery responder to it: entering a device starts a responder when none runs, and the leave
 * that empties the map takes it down. Two locks split the work. m_lifecycle serialises starts and
 * stops and guards the responder pointer and its settings, while m_lock guards the map, which the
 * responder's worker also walks when it answers. Code that needs both takes m_lifecycle first.
 */
#include "device/discovery/CDeviceRegistry.h"

#include <arpa/inet.h>
#include <new>

#include "device/discovery/CDiscoveryResponder.h"

CDeviceRegistry& CDeviceRegistry::Instance()
{
    // Never destroyed: devices may still stop while static objects go away at exit.
    static CDeviceRegistry* registry = new CDeviceRegistry();
    return *registry;
}

CDeviceRegistry::CDeviceRegistry() = default;
CDeviceRegistry::~CDeviceRegistry() = default;

uint32_t CDeviceRegistry::AddressOf(const char* ipText)
{
    // inet_addr also gives INADDR_NONE for text it cannot parse, so null and malformed addresses
    // on one port share a single key.
    return ipText ? inet_addr(ipText) : INADDR_NONE;
}

bool CDeviceRegistry::EnsureDiscovery(const char* ipText)
{
    if (m_responder)
        return false;
    ++m_generation;
    std::unique_ptr<CDiscoveryResponder> responder(new (std::nothrow) CDiscoveryResponder());
    if (!responder) {
        m_lastStart = -1;
        return true;
    }
    m_lastStart = responder->Start(ipText, m_broadcastIp.c_str(), m_discoveryPort);
    if (m_lastStart != 0)
        return true; // released here; the next device start tries again
    // Stored only after a successful start, so a non-null m_responder is one that was started.
    m_responder = std::move(responder);
    return false;
}

void CDeviceRegistry::Enter(const void* owner, int port, const char* ipText)
{
    std::lock_guard<std::mutex> lifecycle(m_lifecycle);
    EnsureDiscovery(ipText); // a device runs and answers its clients without discovery too
    const std::string text = ipText ? ipText : "";
    QVTools::CReadWriteMutexLock lock(&m_lock, true, true, false);
    m_entries[Key{port, AddressOf(ipText)}] = Entry{text, owner};
}

void CDeviceRegistry::Leave(const void* owner, int port, const char* ipText)
{
    std::lock_guard<std::mutex> lifecycle(m_lifecycle);
    // Declared outside the inner scope so that the responder outlives m_lock. m_lifecycle stays
    // held until it is freed, so a concurrent Enter cannot start a new responder before the old
    // socket is gone.
    std::unique_ptr<CDiscoveryResponder> taken;
    {
        QVTools::CReadWriteMutexLock lock(&m_lock, true, true, false);
        auto it = m_entries.find(Key{port, AddressOf(ipText)});
        if (it != m_entries.end() && it->second.owner == owner)
            m_entries.erase(it);
        if (m_entries.empty())
            taken = std::move(m_responder);
    }
    // Its worker may be waiting for m_lock inside an answer, holding the socket-list lock
    // that closing the socket needs: freed only now.
    taken.reset();
}

std::vector<CDeviceRegistry::RunningDevice> CDeviceRegistry::Snapshot()
{
    QVTools::CReadWriteMutexLock lock(&m_lock, true, true, false);
    std::vector<RunningDevice> out;
    for (const auto& [key, entry] : m_entries)
        out.push_back({key.port, key.address, entry.ipText});
    return out;
}

size_t CDeviceRegistry::RunningCount()
{
    QVTools::CReadWriteMutexLock lock(&m_lock, true, true, false);
    return m_entries.size();
}

bool CDeviceRegistry::HasResponder()
{
    std::lock_guard<std::mutex> lifecycle(m_lifecycle);
    return m_responder != nullptr;
}

int CDeviceRegistry::LastResponderStart()
{
    std::lock_guard<std::mutex> lifecycle(m_lifecycle);
    return m_lastStart;
}

int CDeviceRegistry::ResponderGeneration()
{
    std::lock_guard<std::mutex> lifecycle(m_lifecycle);
    return m_generation;
}

int CDeviceRegistry::AnsweredRequests()
{
    std::lock_guard<std::mutex> lifecycle(m_lifecycle);
    // m_lifecycle keeps the responder alive during the call. The count belongs to the responder,
    // so it starts again from 0 with the next one.
    return m_responder ? m_responder->AnsweredRequests() : 0;
}

void CDeviceRegistry::SetDiscoveryEndpoint(const char* broadcastIp, int port)
{
    std::lock_guard<std::mutex> lifecycle(m_lifecycle);
    m_broadcastIp = broadcastIp ? broadcastIp : "255.255.255.255";
    m_discoveryPort = port;
}
