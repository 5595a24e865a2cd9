/*
 * Keeps the process's table of running devices and owns the discovery responder, both behind one
 * lock that each method except Instance takes. Snapshot copies the entries, so a caller can walk
 * them without holding the lock.
 */
#include "device/CDeviceRegistry.h"

CDeviceRegistry& CDeviceRegistry::Instance()
{
    static CDeviceRegistry registry;
    return registry;
}

void CDeviceRegistry::Enter(int port, uint32_t address, const std::string& ip)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_devices[{port, address}] = ip;
}

std::unique_ptr<CDiscoveryResponder> CDeviceRegistry::Leave(int port, uint32_t address)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_devices.erase({port, address});
    if (!m_devices.empty())
        return nullptr;
    // The move leaves m_responder null, so HasResponder turns false at once, and the caller
    // destroys the responder after the lock is released.
    return std::move(m_responder);
}

std::vector<CDeviceRegistry::Entry> CDeviceRegistry::Snapshot()
{
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<Entry> out;
    for (auto& [key, ip] : m_devices)
        out.push_back({key.first, key.second, ip});
    return out;
}

bool CDeviceRegistry::HasResponder()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_responder != nullptr;
}

void CDeviceRegistry::InstallResponder(std::unique_ptr<CDiscoveryResponder> responder)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_responder = std::move(responder);
}

void CDeviceRegistry::ResetForResponder()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_devices.clear();
}
