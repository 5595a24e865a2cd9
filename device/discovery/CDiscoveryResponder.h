#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class CMulticastSocket;
class TPEngine;

// The process's answer to LAN search requests: one broadcast reply (CRepDiscovery) per
// running device.
class CDiscoveryResponder {
public:
    CDiscoveryResponder();
    // Closes and frees the socket, then destroys the engine.
    ~CDiscoveryResponder();
    CDiscoveryResponder(const CDiscoveryResponder&) = delete;
    CDiscoveryResponder& operator=(const CDiscoveryResponder&) = delete;

    // Opens the broadcast socket on `port` with its own engine, replies going to
    // broadcastIp:port. 0, or negative (everything made is released again).
    int Start(const char* ipText, const char* broadcastIp, int port);

    // On the engine's worker, for one framed search request.
    void AnswerDiscovery(const uint8_t* request, int length);

    int AnsweredRequests() const { return m_answered.load(std::memory_order_relaxed); }

private:
    struct EngineDeleter {
        void operator()(TPEngine* engine) const;
    };

    // Declared first so that it is destroyed after the socket.
    std::unique_ptr<TPEngine, EngineDeleter> m_engine;
    std::unique_ptr<CMulticastSocket> m_socket;
    std::atomic<int> m_answered{0};
};
