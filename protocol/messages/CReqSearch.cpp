/*
 * Moves a start time between one packed word in memory and separate fields in bytes 9-15. Encode
 * unpacks the word and Decode packs it again, so the two must keep the same offsets.
 */
#include "protocol/messages/CReqSearch.h"

#include "protocol/PduBytes.h"
#include "tools/PackedTime.h"

unsigned char* CReqSearch::Encode(int* outLength)
{
    PduSetLength(outLength, 0);
    unsigned char* block = PduAlloc(PDU_CMD_SEARCH, 0);
    if (!block)
        return nullptr;
    const PackedDateTime t = UnpackDateTime(startTime);
    block[PduHeader::kParamOffset] = uint8_t(searchByte);
    putU16(block + 9, uint16_t(t.year));
    block[11] = uint8_t(t.month);
    block[12] = uint8_t(t.day);
    block[13] = uint8_t(t.hour);
    block[14] = uint8_t(t.minute);
    block[15] = uint8_t(t.second);
    PduSetLength(outLength, PduHeader::kSize);
    return block;
}

int CReqSearch::Decode(unsigned char* message, int length)
{
    searchByte = PduByte(message, length, PduHeader::kParamOffset);
    PackedDateTime t;
    // Low byte first: DC 07 is 0x07DC, the year 2012.
    t.year = PduU16(message, length, 9);
    t.month = PduByte(message, length, 11);
    t.day = PduByte(message, length, 12);
    t.hour = PduByte(message, length, 13);
    t.minute = PduByte(message, length, 14);
    t.second = PduByte(message, length, 15);
    // The year keeps six bits counted from 2000, so 2063 is the last that fits and 2064 would be
    // stored like 2000.
    startTime = PackDateTime(t); // each field cut to its bit width
    return 0;
}
