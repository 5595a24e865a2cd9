#pragma once
// Frames and receivers shared by the provider tests.
#include "provider/CAVFrame.h"
#include "provider/IDataReceiver.h"
#include "tools/ByteOrder.h"
#include "tools/DebugOutput.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace provider_test {

inline uint8_t HeaderSum(const uint8_t* p)
{
    uint32_t sum = 0;
    for (int i = 0; i < 23; ++i)
        sum += p[i];
    return uint8_t(sum);
}

// `size` bytes; with `qvav` a 24-byte QVAV header (type, frame number, recorded time,
// checksum) and a counting payload.
inline std::vector<uint8_t> MakeFrameBytes(size_t size, bool qvav = true, uint8_t type = 0xFD,
                                           uint32_t recorded = 0x2C421000)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t(i * 7 + 3);
    if (qvav && size >= 24) {
        bytes[0] = 'Q';
        bytes[1] = 'V';
        bytes[2] = 'A';
        bytes[3] = 'V';
        bytes[4] = type;
        putU32(&bytes[8], 41);
        putU32(&bytes[16], recorded);
        bytes[23] = HeaderSum(bytes.data());
    }
    return bytes;
}

inline CAVFrame FrameOver(const std::vector<uint8_t>& bytes)
{
    CAVFrame frame;
    frame.Length = int32_t(bytes.size());
    frame.Data = bytes.data();
    return frame;
}

struct Delivery {
    std::string receiver;
    const uint8_t* data;
    int32_t length;
    std::vector<uint8_t> bytes; // a copy: the frame is gone once the call returns
};

// Appends every frame it gets, with its own name, to a shared log.
class RecordingReceiver : public IDataReceiver {
public:
    RecordingReceiver(std::string name, std::vector<Delivery>* log) : name_(std::move(name)), log_(log) {}

    int OnReceiveFrame(const CAVFrame* frame) override
    {
        Delivery d{name_, frame->Data, frame->Length, {}};
        if (frame->Length > 0)
            d.bytes.assign(frame->Data, frame->Data + frame->Length);
        log_->push_back(std::move(d));
        return 0;
    }

private:
    std::string name_;
    std::vector<Delivery>* log_;
};

// Counts the frames it gets; safe to read from another thread.
class CountingReceiver : public IDataReceiver {
public:
    int OnReceiveFrame(const CAVFrame*) override
    {
        ++calls;
        return 0;
    }
    std::atomic<int> calls{0};
};

// Captures the debug sink while it lives; safe against lines from other threads.
class DebugLines {
public:
    DebugLines()
    {
        SetDebugCapture([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(line);
        });
    }
    ~DebugLines() { SetDebugCapture({}); }
    DebugLines(const DebugLines&) = delete;
    DebugLines& operator=(const DebugLines&) = delete;
    // The lines so far, forgetting them.
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(lines_, {});
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

} // namespace provider_test
