#pragma once
#include "net/IIODriver.h"
#include "net/TPObject.h"
#include "net/TPSendItem.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

namespace NET_TOOL {

// A UDP socket served by a worker: each received datagram goes to the listener on its
// own, queued buffers leave as datagrams to the one remote address (the first sender when
// none was given).
class TPUDPClient : public TPObject, public IIODriver {
public:
    TPUDPClient(TPEngine* engine, int receiveBufferSize, ITPListener* listener);
    ~TPUDPClient() override;

    virtual int Close();
    virtual int OpenBound(const char* localIp, int localPort, const char* remoteIp, int remotePort);
    virtual int Open(const char* remoteIp, int remotePort);
    // 0 queued, -1 no memory (or no buffer), -3 queue full.
    virtual int SendTo(int id, CRefPtr<CAutoBuffer> buffer);

    int FillFdSets(TPPollInterest* interest) override;
    int HandleIO(short revents) override;

protected:
    // Receive buffer and attachment for a socket already created and bound; on failure
    // the socket is closed. 0 or -1.
    int FinishOpen();
    int CloseUdp();
    int StoreLocal(const char* localIp, int localPort);

private:
    int WriteHead(SOCKET socket);

    std::mutex m_sendLock;
    std::deque<TPSendItem> m_sendQueue;
    int m_receiveBufferSize;
    std::unique_ptr<char[]> m_receiveBuffer;
};

} // namespace NET_TOOL
