#pragma once
#include <cstdint>
#include <deque>
#include <memory>

#include "protocol/COperation.h"
#include "protocol/IPDU.h"
#include "tools/CAutoBuffer.h"

class CTcpSocket;

// One received request on its way through the router. Reference counted: whoever passes
// it on hands the callee a reference (a CRefPtr by value), so the item dies when the last
// handler returns, inside the connection's OnData.
class CInnerWorkStream : public QVTools::IReferable {
public:
    CInnerWorkStream(uint32_t connectionKey, int subId, CTcpSocket* origin, bool originLoggedIn);
    ~CInnerWorkStream() override;

    // The front module id, 0 when the route is empty.
    int PopRoute();
    void PushRoute(int moduleId);
    bool RouteEmpty() const { return m_route.empty(); }

    // Encodes `reply` and stores it with its bytes, adopted without copying. 0, or -1 when
    // the encoding gave nothing (the message is stored all the same, so nothing is sent).
    int SetReply(std::unique_ptr<IPDU> reply);

    uint32_t connectionKey;
    int subId;
    COperation request;
    COperation reply; // only its message is used
    CRefPtr<CAutoBuffer> replyBuffer;

    // The connection the request arrived on. Valid only while the item is handled inside
    // that connection's OnData: the connection cannot be closed and freed before its
    // worker has left the callback.
    CTcpSocket* const origin;
    // Whether the connection was logged in (main or sub-connection) when the request came.
    const bool originLoggedIn;
    // Send the reply straight on `origin` instead of through the registry: for the
    // refusals that must reach a connection that is not (or not yet) logged in.
    bool replyToOrigin = false;
    // Set once the router filled the route, so that an emptied route ends the chain.
    bool routed = false;

private:
    std::deque<int> m_route;
};
