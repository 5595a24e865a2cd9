/*
 * Packs the login result, session id and option bytes into fixed header offsets and unpacks them
 * again, so an offset or bit changed in one method must change in the other.
 */
#include "protocol/messages/CRepLogin.h"

#include "protocol/PduBytes.h"

unsigned char* CRepLogin::Encode(int* outLength)
{
    PduSetLength(outLength, 0);
    unsigned char* block = PduAlloc(PDU_CMD_LOGIN_REPLY, 0);
    if (!block)
        return nullptr;
    block[1] = firstFlag ? 1 : 0;
    // The version sits in the high four bits: 5 goes out as 0x50, and Decode shifts it back to 5.
    block[3] = uint8_t(version << 4);
    // The wire sense is inverted: an accepted login is sent as 0 and a refused one as 1.
    block[PduHeader::kParamOffset] = result != 0 ? 0 : 1;
    block[9] = detailCode;
    // Only the low 8 bits fit, so a count of 300 arrives as 44.
    block[10] = uint8_t(channelCount);
    block[11] = lastOption;
    block[PduHeader::kSubParamOffset] = firstOption;
    putU32(block + 16, sessionId);
    block[20] = thirdFlag ? 1 : 0;
    block[28] = furtherOption;
    block[31] = secondFlag ? 0x08 : 0;
    PduSetLength(outLength, PduHeader::kSize);
    return block;
}

int CRepLogin::Decode(unsigned char* message, int length)
{
    firstFlag = PduByte(message, length, 1) ? 1 : 0;
    version = uint8_t(PduByte(message, length, 3) >> 4);
    result = PduByte(message, length, PduHeader::kParamOffset) == 0 ? 1 : 0;
    detailCode = PduByte(message, length, 9);
    channelCount = PduByte(message, length, 10);
    lastOption = PduByte(message, length, 11);
    firstOption = PduByte(message, length, PduHeader::kSubParamOffset);
    sessionId = PduU32(message, length, 16);
    thirdFlag = PduByte(message, length, 20) ? 1 : 0;
    furtherOption = PduByte(message, length, 28);
    secondFlag = (PduByte(message, length, 31) & 0x08) ? 1 : 0;
    return 0;
}
