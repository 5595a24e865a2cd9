#pragma once
#include <cstdint>

#include "protocol/IPDU.h"

// 0xB6 record-search reply: up to 16 records of 24 bytes behind the header.
class CRepSearch : public IPDU {
public:
    static constexpr int kMaxRecords = 16;
    static constexpr int kRecordSize = 24;

    int32_t recordCount = 0; // clamped to 0..16 when encoded
    uint8_t records[kMaxRecords][kRecordSize] = {};

    unsigned char* Encode(int* outLength) override;
    // Client side: the records that the received message holds whole, at most 16.
    int Decode(unsigned char* message, int length) override;
};
