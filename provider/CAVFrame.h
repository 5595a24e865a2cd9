#pragma once
#include "provider/LumoraApi.h"

#include <cstdint>

// One frame as a source passes it on. Frame and bytes are valid only during the call
// that hands them over; a receiver that needs them later copies them.
class LUMORA_API CAVFrame {
public:
    CAVFrame() = default;
    CAVFrame(const CAVFrame&) = default;
    CAVFrame& operator=(const CAVFrame&) = default;
    virtual ~CAVFrame();

    int32_t Length = 0;
    // Not owned. Read-only for receivers: one buffer reaches every receiver of a source.
    const uint8_t* Data = nullptr;
    // Carried along by the re-timing filter; nobody reads them.
    uint32_t Reserved1 = 0;
    uint32_t Reserved2 = 0;
};
