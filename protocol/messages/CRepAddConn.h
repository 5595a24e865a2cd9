/*
 * Holds the fields that one text reply carries between its encoder and decoder.
 */
#pragma once
#include <cstdint>

#include "protocol/IPDU.h"

// 0xF4 ControlConnection.Passive AddObjectResponse.
class CRepAddConn : public IPDU {
public:
    static constexpr int kIpSize = 32;

    int32_t result = 0; // 0 "OK", 1 "OK_Restart", other "Error"
    int32_t transactionId = 0;
    // Decode stores at most 31 characters, since ReadText needs room for the NUL.
    char ip[kIpSize] = {};
    int32_t port = 0;
    int32_t connectionId = 0;

    unsigned char* Encode(int* outLength) override;
    int Decode(unsigned char* message, int length) override;
};
