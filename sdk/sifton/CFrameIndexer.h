#pragma once
// Walks a recorded file from header to header. A frame counts when its magic, checksum
// and length (24 bytes to 16 MiB) hold and it lies whole in the file; after bytes that are
// no frame, the next valid header is sought byte by byte and the run is logged. Payloads
// are jumped over, so memory is one read buffer plus 20 bytes per frame.
#include <cstdint>
#include <memory>
#include <vector>

struct SiftonRecord {
    uint32_t words[5];
};

class CFrameIndexer {
public:
    static constexpr size_t kBufferSize = 1 << 20;

    // False when the file cannot be read; `records` then holds what was found before.
    bool Build(int fd, uint64_t fileSize, std::vector<SiftonRecord>& records);

    uint64_t SkippedBytes() const { return skipped_; }

private:
    // Makes [offset, offset + need) readable in the buffer; false on a read error.
    bool Window(uint64_t offset, size_t need);
    // The first offset from `offset` on that is not in a hole.
    uint64_t NextData(uint64_t offset) const;
    const uint8_t* At(uint64_t offset) const { return buffer_.get() + (offset - start_); }
    uint64_t End() const { return start_ + filled_; }
    void ReportSkipped(uint64_t from, uint64_t to);

    int fd_ = -1;
    uint64_t fileSize_ = 0;
    std::unique_ptr<uint8_t[]> buffer_;
    uint64_t start_ = 0;  // file offset of buffer_[0]
    size_t filled_ = 0;   // valid bytes in buffer_
    uint64_t skipped_ = 0;
    int runsReported_ = 0;
};
