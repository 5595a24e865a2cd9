/*
 * Copies fixed-size records between the records array and the bytes behind the header, in both
 * directions, bounding the count each time so that neither copy leaves the array.
 */
#include "protocol/messages/CRepSearch.h"

#include <algorithm>
#include <cstring>

#include "protocol/PduBytes.h"

unsigned char* CRepSearch::Encode(int* outLength)
{
    PduSetLength(outLength, 0);
    const int n = std::clamp(recordCount, 0, kMaxRecords);
    // The block always has room for all 16 records; only the first n are sent.
    unsigned char* block = PduAlloc(PDU_CMD_SEARCH_REPLY, size_t(kMaxRecords) * kRecordSize);
    if (!block)
        return nullptr;
    // The size covers the records sent, not the 384 bytes reserved: 3 records give 72 here and a
    // message length of 104.
    putU32(block + 4, uint32_t(n * kRecordSize));
    std::memcpy(block + PduHeader::kSize, records, size_t(n) * kRecordSize);
    PduSetLength(outLength, PduHeader::kSize + n * kRecordSize);
    return block;
}

int CRepSearch::Decode(unsigned char* message, int length)
{
    if (!message || length <= PduHeader::kSize)
        return 0;
    // Integer division drops a partial record: an 82-byte message has 50 bytes behind the header,
    // so 2 records are read.
    recordCount = std::min((length - PduHeader::kSize) / kRecordSize, kMaxRecords);
    std::memcpy(records, message + PduHeader::kSize, size_t(recordCount) * kRecordSize);
    return 0;
}
