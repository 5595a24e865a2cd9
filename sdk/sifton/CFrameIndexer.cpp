/*
 * Walks a recording from its start and appends a record for each valid header whose frame fits in
 * the file, stepping by the frame's length. Where no frame stands, it searches for the next magic
 * and counts the bytes passed over. All reads go through one buffer that Window moves, so a
 * pointer into it holds only until the next Window call. Build resets the shared state first, and
 * the helpers may lower the file size while it runs.
 */
#include "sdk/sifton/CFrameIndexer.h"

#include "sdk/sifton/Sifton.h"
#include "tools/ByteOrder.h"
#include "tools/DebugOutput.h"
#include "tools/QvavHeader.h"
#include "tools/RegularFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

constexpr int kRunsReported = 16;

// An I-frame's kind is its rate byte itself; the other types map to fixed constants.
int32_t KindOf(const uint8_t* header)
{
    switch (header[QvavHeader::kTypeOffset]) {
    case QvavHeader::kIFrame:
        return header[QvavHeader::kRateOffset];
    case QvavHeader::kPFrame:
        return kSiftonKindPFrame;
    case QvavHeader::kAudioFrame:
        return kSiftonKindAudio;
    default:
        return kSiftonKindOther;
    }
}

} // namespace

// False only when a read fails; `records` then keeps the frames found so far.
bool CFrameIndexer::Build(int fd, uint64_t fileSize, std::vector<SiftonRecord>& records)
{
    fd_ = fd;
    fileSize_ = fileSize;
    start_ = 0;
    filled_ = 0;
    skipped_ = 0;
    runsReported_ = 0;
    if (!buffer_)
        buffer_.reset(new uint8_t[kBufferSize]);
    records.clear();

    constexpr uint64_t kHeader = QvavHeader::kSize;
    uint64_t pos = 0;
    bool skipping = false;
    uint64_t skipFrom = 0;
    while (pos + kHeader <= fileSize_) {
        if (!Window(pos, kHeader))
            return false;
        // Window lowers fileSize_ after a short read, so the bound is checked again before the
        // header is touched.
        if (pos + kHeader > fileSize_)
            break; // the file got shorter
        const uint8_t* header = At(pos);
        if (QvavHeader::IsValidFileHeader(header)) {
            const uint32_t length = QvavHeader::Length(header);
            // A frame reaching past the end is treated as no frame: at 60 in a 100-byte file, a
            // length of 50 exceeds the 40 left.
            if (length <= fileSize_ - pos) {
                if (skipping) {
                    ReportSkipped(skipFrom, pos);
                    skipping = false;
                }
                // The 64-bit offset is stored as low and high halves: 0x100000010 becomes 0x10 and
                // 1.
                records.push_back(SiftonRecord{{uint32_t(pos), uint32_t(pos >> 32), length,
                                                uint32_t(KindOf(header)),
                                                getU32(header + QvavHeader::kDateTimeOffset)}});
                pos += length;
                continue;
            }
        }
        if (!skipping) {
            skipping = true;
            skipFrom = pos;
        }
        // The next place the magic stands, searched a buffer at a time.
        uint64_t from = pos + 1;
        for (;;) {
            if (from + kHeader > fileSize_) {
                from = fileSize_;
                break;
            }
            if (from < start_ || from + kHeader > End()) {
                from = NextData(from); // a hole in a sparse file holds no magic
                if (from + kHeader > fileSize_) {
                    from = fileSize_;
                    break;
                }
            }
            if (!Window(from, kHeader))
                return false;
            const size_t available = size_t(End() - from);
            const void* hit = memmem(At(from), available, "QVAV", 4);
            if (hit != nullptr) {
                // Only a candidate: the outer loop validates the header here and, if it fails,
                // searches on from the next byte within the same skipped run.
                from += uint64_t(static_cast<const uint8_t*>(hit) - At(from));
                break;
            }
            if (End() >= fileSize_) {
                from = fileSize_;
                break;
            }
            // With the buffer ending at 1000 the search resumes at 997, so a magic in bytes 997 to
            // 1000 is found.
            from = End() - 3; // the magic may straddle the buffer's end
        }
        pos = from;
    }
    // A tail too short for a header counts as skipped too.
    if (pos < fileSize_ && !skipping) {
        skipping = true;
        skipFrom = pos;
    }
    if (skipping)
        ReportSkipped(skipFrom, fileSize_);
    return true;
}

uint64_t CFrameIndexer::NextData(uint64_t offset) const
{
    const off_t data = ::lseek(fd_, off_t(offset), SEEK_DATA);
    // No data after `offset` (ENXIO) means the rest is a hole; other errors: read on.
    if (data < 0)
        return errno == ENXIO ? fileSize_ : offset;
    return std::max<uint64_t>(offset, uint64_t(data));
}

// Succeeds even if fewer than `need` bytes could be read; callers must then look at fileSize_ or
// End(). `offset` must not lie past fileSize_, or the subtraction below would wrap.
bool CFrameIndexer::Window(uint64_t offset, size_t need)
{
    if (offset >= start_ && offset + need <= End())
        return true;
    const size_t want = size_t(std::min<uint64_t>(kBufferSize, fileSize_ - offset));
    const ssize_t n = ReadFileAt(fd_, buffer_.get(), want, offset);
    if (n < 0) {
        DebugOutputF("Sifton: read failed at offset %llu\n", (unsigned long long)offset);
        return false;
    }
    start_ = offset;
    filled_ = size_t(n);
    if (filled_ < want)
        fileSize_ = offset + filled_; // shortened while we read: what is there counts
    return true;
}

void CFrameIndexer::ReportSkipped(uint64_t from, uint64_t to)
{
    // Every run adds to the total, but only the first 16 are logged; the 17th logs one closing
    // notice and later ones nothing.
    skipped_ += to - from;
    if (runsReported_ < kRunsReported)
        DebugOutputF("Sifton: %llu bytes without a frame at offset %llu\n", (unsigned long long)(to - from),
                     (unsigned long long)from);
    else if (runsReported_ == kRunsReported)
        DebugOutput("Sifton: further runs without a frame not reported\n");
    ++runsReported_;
}
