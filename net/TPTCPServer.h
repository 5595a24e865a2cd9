#pragma once
#include "net/IIODriver.h"
#include "net/TPObject.h"

#include <atomic>
#include <cstdint>

namespace NET_TOOL {

// A listening TCP socket on the engine's last worker; accepts one connection per pass
// and hands it to its listener's OnAccept.
class TPTCPServer : public TPObject, public IIODriver {
public:
    TPTCPServer(TPEngine* engine, ITPListener* listener);
    ~TPTCPServer() override;

    virtual int Close();
    // ip: dotted text, or null for any address; port 1..65535 in host order. 0 or -1.
    virtual int Listen(const char* ip, int port);

    int FillFdSets(TPPollInterest* interest) override;
    int HandleIO(short revents) override;

private:
    // Accepts stop for this long after the process ran out of descriptors: the pending
    // connection stays readable, and asking again at once would spin.
    static constexpr int kAcceptPauseMs = 100;
    std::atomic<uint64_t> m_pausedUntil{0}; // steady ms
};

} // namespace NET_TOOL
