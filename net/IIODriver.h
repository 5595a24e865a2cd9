#pragma once
#include "net/NetTypes.h"

#include <cstdint>

namespace NET_TOOL {

// What a socket asks of its worker's poll: the descriptor and POLLIN/POLLOUT. No events
// take the socket out of the poll set (a closed peer would otherwise report POLLHUP for ever).
struct TPPollInterest {
    SOCKET fd = INVALID_SOCKET;
    short events = 0;
};

// What HandleIO reports, combined.
enum TPIOResult : int {
    // Keeps the worker from blocking before its next pass.
    TP_IO_BUSY = 1,
    // A whole buffer went out and more are queued: the socket is very likely still
    // writable, so the next pass may write without a poll first (on this kind of machine
    // a poll per buffer costs a fifth of a connection's throughput).
    TP_IO_WRITE_AGAIN = 2,
};

// How a worker drives an attached socket. Both calls run on the worker's thread under
// its list lock.
class IIODriver {
public:
    // Reports the poll interest; asked after every HandleIO and when the socket requests it.
    virtual int FillFdSets(TPPollInterest* interest) = 0;
    // Serves the socket for the poll result `revents`; returns the TPIOResult bits.
    virtual int HandleIO(short revents) = 0;

protected:
    ~IIODriver() = default;
};

} // namespace NET_TOOL
