/*
 * Carries four header bytes and an optional body. Encode copies the body into a new block, while
 * Decode only points into the message, so that buffer must outlive any use of body.
 */
#include "protocol/messages/CReqQueryConfig.h"

#include <cstring>

#include "protocol/PduBytes.h"

unsigned char* CReqQueryConfig::Encode(int* outLength)
{
    PduSetLength(outLength, 0);
    const int sentLength = (body && bodyLength > 0) ? bodyLength : 0;
    unsigned char* block = PduAlloc(PDU_CMD_QUERY_CONFIG, size_t(sentLength));
    if (!block)
        return nullptr;
    block[16] = uint8_t(configType);
    block[17] = uint8_t(byte17);
    block[18] = uint8_t(byte18);
    block[24] = uint8_t(byte24);
    if (sentLength > 0)
        std::memcpy(block + PduHeader::kSize, body, size_t(sentLength));
    PduSetLength(outLength, PduHeader::kSize + sentLength);
    return block;
}

int CReqQueryConfig::Decode(unsigned char* message, int length)
{
    configType = PduByte(message, length, 16);
    byte17 = PduByte(message, length, 17);
    byte24 = PduByte(message, length, 24);
    byte18 = PduByte(message, length, 18);
    // A null or shorter message leaves both body fields as they were, so a reused object would
    // keep its earlier pointer.
    if (message && length >= PduHeader::kSize) {
        body = message + PduHeader::kSize;
        bodyLength = length - PduHeader::kSize;
    }
    return 0;
}
