#pragma once
#include "net/IIODriver.h"
#include "net/TPObject.h"

#include <atomic>
#include <cstdint>

namespace NET_TOOL {

// A listening TCP socket on the engine's last worker. Each readable pass accepts until the
// backlog is empty (at most kAcceptsPerPass) and hands every socket to its listener's
// OnAccept. Out of descriptors, it refuses pending connections through the process's
// spare descriptor (TPDescriptorReserve) rather than leaving them to hang.
class TPTCPServer : public TPObject, public IIODriver {
public:
    TPTCPServer(TPEngine* engine, ITPListener* listener);
    ~TPTCPServer() override;

    virtual int Close();
    // ip: dotted text, or null for any address; port 1..65535 in host order. 0 or -1.
    virtual int Listen(const char* ip, int port);

    int FillFdSets(TPPollInterest* interest) override;
    int HandleIO(short revents) override;

    static constexpr int kAcceptsPerPass = 64;

private:
    // Accepts stop for this long when the system is out of memory for sockets, or out of
    // descriptors with no spare left: the pending connection stays readable, and asking
    // again at once would spin.
    static constexpr int kAcceptPauseMs = 100;
    std::atomic<uint64_t> m_pausedUntil{0}; // steady ms
    bool m_holdsReserve = false;
};

} // namespace NET_TOOL
