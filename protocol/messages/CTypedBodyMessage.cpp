/*
 * Writes and reads one layout for several commands, the command byte being fixed at construction.
 * Encode copies the body; Decode only points into the message, which must outlive any use of body.
 */
#include "protocol/messages/CTypedBodyMessage.h"

#include <cstring>

#include "protocol/PduBytes.h"

unsigned char* CTypedBodyMessage::Encode(int* outLength)
{
    PduSetLength(outLength, 0);
    const int sentLength = (body && bodyLength > 0) ? bodyLength : 0;
    unsigned char* block = PduAlloc(command_, size_t(sentLength));
    if (!block)
        return nullptr;
    block[PduHeader::kParamOffset] = uint8_t(type);
    block[PduHeader::kSubParamOffset] = uint8_t(subByte);
    if (sentLength > 0)
        std::memcpy(block + PduHeader::kSize, body, size_t(sentLength));
    PduSetLength(outLength, PduHeader::kSize + sentLength);
    return block;
}

int CTypedBodyMessage::Decode(unsigned char* message, int length)
{
    type = PduByte(message, length, PduHeader::kParamOffset);
    subByte = PduByte(message, length, PduHeader::kSubParamOffset);
    // A message of exactly 32 bytes leaves both body fields alone: null and 0 in a fresh object.
    if (length > PduHeader::kSize) {
        body = message + PduHeader::kSize;
        bodyLength = length - PduHeader::kSize;
    }
    return 0;
}
