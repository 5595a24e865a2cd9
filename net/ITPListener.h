#pragma once
#include "net/NetTypes.h"

namespace NET_TOOL {

// The socket user's side. Every call passes the socket object's context and its socket
// first, and runs on the socket's worker thread under the worker's list lock (OnDisconnect
// of a receive time-out runs on the thread that ticks the connection).
class ITPListener {
public:
    // `buffer` holds the tail kept from the last call followed by the new bytes. Returns
    // the bytes not consumed, which the listener has moved to the start of the buffer.
    virtual int OnData(void* context, SOCKET socket, char* buffer, int bytesBuffered) = 0;
    // A queued buffer was written, or dropped on a write error.
    virtual int OnSendDone(void* context, SOCKET socket, int id) = 0;
    // A TCP connection ended; reported once per connection.
    virtual int OnDisconnect(void* context, SOCKET socket) = 0;
    virtual int OnConnect(void* context, SOCKET socket) = 0;
    // A listening socket accepted `socket`. 1 rejects it (the engine closes it); any other
    // result hands the socket over to the listener.
    virtual int OnAccept(void* context, SOCKET socket, const char* ipText, int port) = 0;

protected:
    ~ITPListener() = default;
};

} // namespace NET_TOOL
