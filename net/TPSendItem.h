#pragma once
#include "net/NetTypes.h"
#include "tools/CAutoBuffer.h"

#include <cstddef>
#include <cstdint>
#include <sys/uio.h>

// One queued message. id is the caller's tag; -1 marks a heartbeat. A held item counts
// toward the connection's back-pressure (everything but stream buffers).
//
// Without a body the message is the whole buffer. With one (a frame chunk of the media
// path) it is `headLength` bytes at `headOffset` of the buffer, the connection's own
// header bytes, followed by `bodyLength` bytes at `bodyOffset` of `body`, which every
// connection the frame goes to shares: the frame is never copied per connection.
struct TPSendItem {
    int id = 0;
    SOCKET socket = INVALID_SOCKET;
    CRefPtr<CAutoBuffer> buffer;
    bool held = true;
    uint32_t headOffset = 0;
    uint32_t headLength = 0;
    CRefPtr<CAutoBuffer> body;
    uint32_t bodyOffset = 0;
    uint32_t bodyLength = 0;

    size_t Size() const
    {
        if (!body)
            return buffer && buffer->GetSize() > 0 ? size_t(buffer->GetSize()) : 0;
        return size_t(headLength) + bodyLength;
    }

    // The message's bytes from `skip` on as at most two vectors; returns how many.
    int Gather(size_t skip, iovec* out) const
    {
        int n = 0;
        const size_t head = body ? headLength : Size();
        if (skip < head) {
            uint8_t* data = buffer->GetData() + (body ? headOffset : 0);
            out[n++] = iovec{data + skip, head - skip};
            skip = 0;
        } else {
            skip -= head;
        }
        if (body && skip < bodyLength)
            out[n++] = iovec{body->GetData() + bodyOffset + skip, bodyLength - skip};
        return n;
    }
};
