#pragma once
#include <cstdint>
#include <vector>

#include "protocol/IPDU.h"

// 0x69 alarm subscription reply and alarm report: one 36-byte message with a channel mask
// for up to 16 channels, one per 32 channels above that; the fibre alarm (type 14) is one
// 0x69 message whose body is a text of per-channel states instead.
class CRepAlarm : public IPDU {
public:
    static constexpr int kMessageSize = 36;
    static constexpr int kFibreAlarm = 14;
    static constexpr int kDiskFull = 6;

    int32_t channelCount = 0;
    int32_t alarmType = 0;
    int32_t operation = 0;
    const std::vector<int>* channels = nullptr; // not owned; null: no list
    // Client side, filled by Decode from one received 36-byte message.
    int32_t maskGroup = 0; // byte 13: which 32 channels the mask covers
    uint32_t mask = 0;

    // Types 1-4, 6, 7: the 0x69 message(s); type 14: the fibre-state message; any other
    // type: null.
    unsigned char* Encode(int* outLength) override;
    int Decode(unsigned char* message, int length) override;

private:
    unsigned char* EncodeMasks(int* outLength) const;
    unsigned char* EncodeFibreState(int* outLength) const;
};
