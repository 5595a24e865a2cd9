/*
 * Sends a status, a sub-command and an optional body, and on the receiving side exposes the body
 * in place.
 */
#include "protocol/messages/CRepMediaCapInfo.h"

#include <cstring>

#include "protocol/PduBytes.h"

unsigned char* CRepMediaCapInfo::Encode(int* outLength)
{
    PduSetLength(outLength, 0);
    // A null body or a length below 1 counts as empty, so no negative number reaches the casts to
    // size_t.
    const int sentLength = (body && bodyLength > 0) ? bodyLength : 0;
    unsigned char* block = PduAlloc(PDU_CMD_MEDIA_CAP, size_t(sentLength), 1);
    if (!block)
        return nullptr;
    block[PduHeader::kParamOffset] = uint8_t(status);
    block[9] = uint8_t(subCommand);
    if (sentLength > 0)
        std::memcpy(block + PduHeader::kSize, body, size_t(sentLength));
    PduSetLength(outLength, PduHeader::kSize + sentLength);
    return block;
}

int CRepMediaCapInfo::Decode(unsigned char* message, int length)
{
    status = PduByte(message, length, PduHeader::kParamOffset);
    subCommand = PduByte(message, length, 9);
    if (length > PduHeader::kSize) {
        // Points into the message, so that buffer must outlive any use of body.
        body = message + PduHeader::kSize;
        bodyLength = length - PduHeader::kSize;
    }
    return 0;
}
