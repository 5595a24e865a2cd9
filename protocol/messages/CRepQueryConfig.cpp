/*
 * Writes the configuration reply as fixed header bytes plus an optional body, and reads the same
 * offsets back. Encode copies the body, while Decode only points into the message buffer, which
 * must stay alive.
 */
#include "protocol/messages/CRepQueryConfig.h"

#include <cstring>

#include "protocol/PduBytes.h"

unsigned char* CRepQueryConfig::Encode(int* outLength)
{
    PduSetLength(outLength, 0);
    // With a null body or a length below 1 the reply is the header alone; a 100-byte body gives a
    // length of 132.
    const int sentLength = (body && bodyLength > 0) ? bodyLength : 0;
    unsigned char* block = PduAlloc(PDU_CMD_QUERY_CONFIG_REPLY, size_t(sentLength), 1);
    if (!block)
        return nullptr;
    block[3] = 0x58;
    // Six letters without a NUL; Decode does not check them.
    std::memcpy(block + 8, "config", 6);
    block[16] = uint8_t(configType);
    block[17] = uint8_t(byte17);
    block[18] = uint8_t(byte18);
    block[19] = uint8_t(status);
    block[24] = uint8_t(byte24);
    if (sentLength > 0)
        std::memcpy(block + PduHeader::kSize, body, size_t(sentLength));
    PduSetLength(outLength, PduHeader::kSize + sentLength);
    return block;
}

int CRepQueryConfig::Decode(unsigned char* message, int length)
{
    configType = PduByte(message, length, 16);
    byte17 = PduByte(message, length, 17);
    byte18 = PduByte(message, length, 18);
    status = PduByte(message, length, 19);
    byte24 = PduByte(message, length, 24);
    if (length > PduHeader::kSize) {
        body = message + PduHeader::kSize;
        bodyLength = length - PduHeader::kSize;
    }
    return 0;
}
