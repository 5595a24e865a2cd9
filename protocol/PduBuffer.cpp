/*
 * Encodes a message and hands its malloc block to a buffer, freeing the block when no buffer was
 * made.
 */
#include "protocol/PduBuffer.h"

#include <cstdlib>

#include "protocol/IPDU.h"

CRefPtr<CAutoBuffer> EncodeBuffer(IPDU& message)
{
    int length = 0;
    unsigned char* bytes = message.Encode(&length);
    if (!bytes)
        return {};
    CRefPtr<CAutoBuffer> buffer(CreateAutoBuffer(length, bytes, false));
    if (!buffer)
        std::free(bytes);
    return buffer;
}
