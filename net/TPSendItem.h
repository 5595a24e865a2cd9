#pragma once
#include "net/NetTypes.h"
#include "tools/CAutoBuffer.h"

// One queued buffer. id is the caller's tag; -1 marks a heartbeat. A held item counts
// toward the connection's back-pressure (everything but stream buffers).
struct TPSendItem {
    int id = 0;
    SOCKET socket = INVALID_SOCKET;
    CRefPtr<CAutoBuffer> buffer;
    bool held = true;
};
