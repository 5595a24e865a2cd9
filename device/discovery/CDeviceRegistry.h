#pragma once
// The running devices of the process and the one LAN discovery responder that answers
// for them.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/CReadWriteMutex.h"

class CDiscoveryResponder;

class CDeviceRegistry {
public:
    struct Key {
        int port;
        uint32_t address; // network byte order, as inet_addr gives it

        bool operator<(const Key& other) const
        {
            if (port != other.port)
                return port < other.port;
            return address < other.address;
        }
    };
    struct Entry {
        std::string ipText;
        const void* owner; // the device that entered it
    };
    using Map = std::map<Key, Entry>;

    static constexpr int kDiscoveryPort = 5050;

    static CDeviceRegistry& Instance();

    CDeviceRegistry(const CDeviceRegistry&) = delete;
    CDeviceRegistry& operator=(const CDeviceRegistry&) = delete;

    // A device whose listener is up: makes sure a responder runs, then enters
    // (port, address) -> ipText; an equal key takes the new text and owner.
    void Enter(const void* owner, int port, const char* ipText);
    // Erases (port, address) only when `owner` made that entry, so the Stop after a failed
    // Start leaves another device's entry alone. The stop that empties the registry frees
    // the responder, outside the registry lock.
    void Leave(const void* owner, int port, const char* ipText);

    // The responder's walk: `visit` sees the entries in key order under the registry lock.
    template <class Visit>
    void VisitRunning(Visit&& visit)
    {
        QVTools::CReadWriteMutexLock lock(&m_lock, true, true, false);
        visit(static_cast<const Map&>(m_entries));
    }

    // For tests and the console.
    struct RunningDevice {
        int port;
        uint32_t address;
        std::string ip;
    };
    std::vector<RunningDevice> Snapshot();
    size_t RunningCount();
    bool HasResponder();
    int LastResponderStart();
    // Responders created so far (a failed start counts too).
    int ResponderGeneration();
    // Search requests the running responder has answered; 0 without one.
    int AnsweredRequests();
    // Where responders created from now on listen and broadcast; defaults
    // 255.255.255.255 and 5050. Tests use 127.255.255.255 and a port of their own.
    void SetDiscoveryEndpoint(const char* broadcastIp, int port);

    static uint32_t AddressOf(const char* ipText);

private:
    CDeviceRegistry();
    ~CDeviceRegistry();

    // True when no responder runs afterwards. Under m_lifecycle.
    bool EnsureDiscovery(const char* ipText);

    // Start and stop of responders, so a start that finds one running cannot lose it to a
    // concurrent last stop. Taken before m_lock, never by a socket worker.
    std::mutex m_lifecycle;
    std::unique_ptr<CDiscoveryResponder> m_responder;
    int m_lastStart = 0;
    int m_generation = 0;
    std::string m_broadcastIp = "255.255.255.255";
    int m_discoveryPort = kDiscoveryPort;

    // Nothing closes or detaches a socket while m_lock is held. Always taken exclusively.
    // Lock order: docs/architecture.md (Locks).
    QVTools::CReadWriteMutex m_lock;
    Map m_entries;
};
