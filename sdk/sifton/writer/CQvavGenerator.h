#pragma once
// A generated recorded stream: I-frames every `gop` frames sized so that the video averages
// the bit rate (an I-frame four times a P-frame), optionally one audio frame after each
// video frame. Bytes 24-27 of every frame hold its position in the file. The payload is a
// pattern, not decodable video. The same options give the same bytes.
#include <cstdint>
#include <string>
#include <vector>

struct QvavStreamOptions {
    int seconds = 10;
    int fps = 25;
    int gop = 25;
    int64_t bitRate = 2000000; // bits per second of video, headers included
    bool audio = false;
    // The first frame's date and time as civil seconds since 1970 (no time zone applied).
    int64_t start = 0;
};

class CQvavGenerator {
public:
    static bool Check(const QvavStreamOptions& options, std::string* error);

    explicit CQvavGenerator(const QvavStreamOptions& options);

    uint32_t IFrameSize() const { return iSize_; }
    uint32_t PFrameSize() const { return pSize_; }
    uint32_t AudioFrameSize() const { return audioSize_; }
    // The packed date and time of video frame `video`.
    uint32_t PackedTimeOf(uint64_t video) const;

    // Appends the next frame to `out`; false once the stream is complete.
    bool Next(std::vector<uint8_t>& out);

private:
    QvavStreamOptions options_;
    uint32_t iSize_;
    uint32_t pSize_;
    uint32_t audioSize_;
    uint64_t videoFrames_;
    uint64_t video_ = 0;    // video frames written
    uint32_t position_ = 0; // frames written
    bool audioDue_ = false;
};

// The whole stream of `options` written as a recorded file at `path`.
bool WriteGeneratedFile(const QvavStreamOptions& options, const std::string& path, std::string* error);

// Civil seconds since 1970 as the packed date-time word.
uint32_t PackCivilSeconds(int64_t civil);
// "YYYY-MM-DD HH:MM:SS" as civil seconds; false when it is not such a date in 2000-2063.
bool ParseCivilTime(const std::string& text, int64_t* civil);
