#pragma once
#include <cstdint>

#include "protocol/IPDU.h"

struct PlayBackTime {
    int32_t year = 0;
    int32_t month = 0;
    int32_t day = 0;
    int32_t hour = 0;
    int32_t minute = 0;
    int32_t second = 0;
};

// Playback, download and stop: binary 0xC2, 0xCB, 0xC9 or the 0xF4 texts
// PlayBack.General, PlayBack.download, PlayBack.Stop. The device answers none of them.
class CReqPlayBack : public IPDU {
public:
    uint8_t mode = 0; // 1 play or download, 0 stop
    uint8_t download = 0;
    uint8_t isTime = 0;
    int32_t channel = 0; // zero-based
    PlayBackTime startTime;
    PlayBackTime endTime;
    uint32_t driveNo = 0;
    uint32_t clusterNo = 0;
    uint8_t type = 0;
    uint8_t hint = 0;
    int32_t transactionId = 0;
    int32_t connectionId = 0;

    unsigned char* Encode(int* outLength) override;
    int Decode(unsigned char* message, int length) override;

private:
    void DecodeText(unsigned char* message, int length);
};
