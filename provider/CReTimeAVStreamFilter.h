#pragma once
#include "provider/CAVFrame.h"
#include "provider/IAVStreamFilter.h"

#include <cstdint>
#include <ctime>
#include <memory>

// A receiver group that hands on a copy of each frame whose QVAV header carries the
// local date and time of the moment of sending (bytes 16-19) and a matching checksum
// (byte 23). One copy per frame, whatever the number of receivers.
class CReTimeAVStreamFilter : public IAVStreamFilter {
public:
    static constexpr int32_t kWorkBufferSize = 1024000;

    using Clock = time_t (*)();
    // `clock` stands in for time() in tests; null means the system clock.
    explicit CReTimeAVStreamFilter(Clock clock = nullptr);
    ~CReTimeAVStreamFilter() override;

    void Send(const CAVFrame* frame) override;
    void Filter(const CAVFrame* frame, int unused) override;

    const CAVFrame& Output() const { return *output_; }

private:
    Clock clock_;
    std::unique_ptr<CAVFrame> output_;
    std::unique_ptr<uint8_t[]> buffer_;
    // Bytes of buffer_ from here on are zero: the buffer reads as cleared before every
    // copy without clearing a megabyte per frame.
    int32_t dirty_ = 0;
};
