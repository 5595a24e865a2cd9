#pragma once
#include <cstdint>

#include "protocol/IPDU.h"

// 0xBC real-time media data: one frame or frame chunk behind the header.
class CRepRealPlayData : public IPDU {
public:
    // A frame leaves a device in chunks of at most this many bytes, each its own message.
    static constexpr int kChunkSize = 30720;

    int32_t channel = 0;
    const unsigned char* data = nullptr; // not owned
    int32_t length = 0;

    // Exactly 32 + length bytes: built for every chunk, so no formatting and one copy.
    unsigned char* Encode(int* outLength) override;
    // The 32-byte header of a message of `length` media bytes for `channel`, into
    // `header` (kSize bytes), for senders that keep the payload apart from it.
    static void EncodeHeader(unsigned char* header, int channel, uint32_t length);
    int Decode(unsigned char* message, int length) override;
};
