#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "device/CDiscoveryResponder.h"

// The running devices of the process, which the discovery responder answers for, and
// that responder. No responder is stopped or freed while the lock is held.
class CDeviceRegistry {
public:
    static CDeviceRegistry& Instance();

    // (port, IPv4 address in network byte order) -> IP text; an equal key gets the new text.
    void Enter(int port, uint32_t address, const std::string& ip);
    // Erases the entry; when the registry is then empty, hands the responder back to be
    // freed by the caller outside the lock.
    std::unique_ptr<CDiscoveryResponder> Leave(int port, uint32_t address);

    struct Entry {
        int port;
        uint32_t address;
        std::string ip;
    };
    std::vector<Entry> Snapshot();

    bool HasResponder();
    void InstallResponder(std::unique_ptr<CDiscoveryResponder> responder);
    // A new responder starts from an empty registry.
    void ResetForResponder();

private:
    struct KeyLess {
        bool operator()(const std::pair<int, uint32_t>& a, const std::pair<int, uint32_t>& b) const
        {
            return a.first != b.first ? a.first < b.first : a.second < b.second;
        }
    };

    std::mutex m_lock;
    std::map<std::pair<int, uint32_t>, std::string, KeyLess> m_devices;
    std::unique_ptr<CDiscoveryResponder> m_responder;
};
