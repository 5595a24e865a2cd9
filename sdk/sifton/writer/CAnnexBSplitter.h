#pragma once
// Cuts an H.264 Annex B byte stream into access units, for wrapping a user's stream in
// recorded-file frames: one frame per access unit, IDR access units as I-frames.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct AccessUnit {
    size_t offset; // of its first start code
    size_t length;
    bool idr;
};

class CAnnexBSplitter {
public:
    // False with a reason when the bytes are no Annex B stream, an access unit would not
    // fit in one frame, or no access unit is an IDR picture.
    static bool Split(const uint8_t* data, size_t size, std::vector<AccessUnit>& units, std::string* error);
};
