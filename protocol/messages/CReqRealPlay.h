#pragma once
#include <cstdint>

#include "protocol/IPDU.h"

// Real-time play request: binary 0x11 (channel map), 0x11 with a text body, or the 0xF4
// text Monitor.General.
class CReqRealPlay : public IPDU {
public:
    static constexpr int kMapSize = 32;
    static constexpr int kIpSize = 32;
    enum Transport : uint8_t { TRANSPORT_TCP = 0, TRANSPORT_UDP = 1, TRANSPORT_MULTICAST = 2 };
    // Client side: which form Encode writes.
    enum Form : uint8_t { FORM_BINARY = 0, FORM_BODY_TEXT = 1, FORM_TEXT = 2 };

    uint8_t transport = 0;
    uint8_t optionBytes[2] = {};
    uint8_t channelMap[kMapSize] = {}; // 1 start, 0 stop, other: unchanged
    int32_t channel = 0;
    int32_t stream = 0;
    int32_t start = 0;
    int32_t transactionId = 0;
    int32_t connectionId = 0;
    char peerIp[kIpSize] = {};
    int32_t peerPort = 0;
    uint8_t form = FORM_BINARY;

    unsigned char* Encode(int* outLength) override;
    int Decode(unsigned char* message, int length) override;

private:
    void DecodeText(unsigned char* message, int length);
    void DecodeBodyText(unsigned char* message, int length);
    void DecodeBinary(const unsigned char* message, int length);
    unsigned char* EncodeBinary(int* outLength) const;
};
