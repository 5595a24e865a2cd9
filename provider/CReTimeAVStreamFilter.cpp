#include "provider/CReTimeAVStreamFilter.h"

#include "tools/ByteOrder.h"
#include "tools/PackedTime.h"
#include "tools/QvavHeader.h"

#include <cstring>

CReTimeAVStreamFilter::CReTimeAVStreamFilter(Clock clock)
    : clock_(clock), output_(std::make_unique<CAVFrame>()),
      buffer_(std::make_unique<uint8_t[]>(kWorkBufferSize))
{
}

CReTimeAVStreamFilter::~CReTimeAVStreamFilter() = default;

void CReTimeAVStreamFilter::Send(const CAVFrame* frame)
{
    if (!IsDeliverable(frame))
        return;
    Filter(frame, 0);
    Deliver(output_.get());
}

void CReTimeAVStreamFilter::Filter(const CAVFrame* frame, int)
{
    output_->Length = frame->Length;
    output_->Reserved1 = frame->Reserved1;
    output_->Reserved2 = frame->Reserved2;
    // Too large for the work buffer (or not a frame at all): passed on as produced.
    if (frame->Length >= kWorkBufferSize || frame->Length < 0 ||
        (frame->Length > 0 && frame->Data == nullptr)) {
        output_->Data = frame->Data;
        return;
    }

    uint8_t* copy = buffer_.get();
    const int32_t length = frame->Length;
    if (length > 0)
        std::memcpy(copy, frame->Data, size_t(length));
    if (dirty_ > length)
        std::memset(copy + length, 0, size_t(dirty_ - length));
    dirty_ = length;
    output_->Data = copy;

    // A block shorter than the header has no date field to re-stamp: writing one would
    // change the block's own bytes.
    if (!QvavHeader::IsHeader(copy, length))
        return;

    const time_t now = clock_ ? clock_() : time(nullptr);
    putU32(copy + QvavHeader::kDateTimeOffset, PackLocalTime(now));
    copy[QvavHeader::kChecksumOffset] = QvavHeader::Checksum(copy);
}
