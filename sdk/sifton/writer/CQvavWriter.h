#pragma once
// Builds recorded files in the devices' frame format (docs/recorded-files.md): frames of
// any type, rate, length and time, and raw bytes between them, for tests and tools.
#include "tools/QvavHeader.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct QvavFrameSpec {
    uint8_t type = QvavHeader::kIFrame;
    uint8_t rate = 0; // byte 5: an I-frame's frame rate
    uint32_t length = QvavHeader::kSize; // the bytes written, header included (at least 24)
    std::optional<uint32_t> declaredLength; // bytes 12-15 when they are to lie
    uint32_t frameNumber = 0;               // bytes 8-11
    uint32_t packedTime = 0;                // bytes 16-19
    std::optional<uint32_t> position;       // bytes 24-27 when the frame has them
    bool badChecksum = false;
    // Bytes after the header (after the position word when there is one); a pattern
    // derived from the frame number fills what they leave.
    std::vector<uint8_t> payload;
};

class CQvavWriter {
public:
    // Appends one frame's bytes to `out`.
    static void AppendFrame(const QvavFrameSpec& spec, std::vector<uint8_t>& out);

    void AddFrame(const QvavFrameSpec& spec) { AppendFrame(spec, bytes_); }
    void AddRaw(const std::vector<uint8_t>& bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }
    size_t Size() const { return bytes_.size(); }

    // Through a temporary name and a rename: the file is whole or absent. False and a
    // reason in `error` on failure.
    bool WriteFile(const std::string& path, std::string* error) const;

private:
    std::vector<uint8_t> bytes_;
};
