/*
 * Turns stream options into a run of frames. The constructor fixes the frame sizes and the number
 * of video frames once; after that every call of Next appends one frame and moves the counters on,
 * until the count is reached. The byte layout is left to CQvavWriter::AppendFrame. Check holds the
 * options to their limits, and it can build a generator from unchecked values because the
 * constructor clamps what it divides by.
 */
#include "sdk/sifton/writer/CQvavGenerator.h"

#include "sdk/sifton/writer/CQvavWriter.h"
#include "tools/PackedTime.h"
#include "tools/QvavHeader.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {

constexpr uint32_t kMinFrame = QvavHeader::kSize + 4; // header and position word
constexpr int kAudioRate = 8000;                      // bytes per second, 8 kHz G.711

} // namespace

bool CQvavGenerator::Check(const QvavStreamOptions& o, std::string* error)
{
    auto fail = [&](const char* text) {
        if (error)
            *error = text;
        return false;
    };
    if (o.seconds < 1 || o.seconds > 86400)
        return fail("--seconds must be 1 to 86400");
    if (o.fps < 1 || o.fps > 255)
        return fail("--fps must be 1 to 255 (the header holds it in one byte)");
    if (o.gop < 1 || o.gop > 10000)
        return fail("--gop must be 1 to 10000");
    if (o.bitRate < 1 || o.bitRate > 2000000000)
        return fail("--bitrate must be 1 to 2000000000 bits per second");
    // The constructor lets an I-frame size reach kMaxLength + 1 but no more, so an oversized frame
    // still shows here without overflowing 32 bits.
    if (CQvavGenerator(o).IFrameSize() > QvavHeader::kMaxLength)
        return fail("--bitrate too high: an I-frame would pass 16 MiB");
    return true;
}

CQvavGenerator::CQvavGenerator(const QvavStreamOptions& options) : options_(options)
{
    const int fps = std::max(1, options.fps);
    const int gop = std::max(1, options.gop);
    // A group of pictures carries (gop - 1) P + 1 I = (gop + 3) P bytes.
    const double perFrame = double(std::max<int64_t>(0, options.bitRate)) / 8.0 / fps;
    // With the defaults a frame averages 2000000 / 8 / 25 = 10000 bytes, so a P-frame gets 10000 *
    // 25 / 28 = 8928 and an I-frame 35712. One group is then 24 * 8928 + 35712 = 249984 bytes,
    // just under the 250000 asked for.
    const double p = std::max<double>(kMinFrame, perFrame * gop / (gop + 3));
    pSize_ = uint32_t(std::min<double>(p, QvavHeader::kMaxLength));
    iSize_ = uint32_t(std::min<double>(4.0 * pSize_, double(QvavHeader::kMaxLength) + 1));
    // At 25 fps this is 24 + 320 bytes. The minimum of 4 keeps room for the position word.
    audioSize_ = uint32_t(QvavHeader::kSize + std::max(4, kAudioRate / fps));
    videoFrames_ = uint64_t(std::max(0, options.seconds)) * uint64_t(fps);
}

uint32_t CQvavGenerator::PackedTimeOf(uint64_t video) const
{
    // Whole division: at 25 fps frames 0 to 24 share the start second and frame 25 gets the next.
    return PackCivilSeconds(options_.start + int64_t(video / uint64_t(std::max(1, options_.fps))));
}

bool CQvavGenerator::Next(std::vector<uint8_t>& out)
{
    QvavFrameSpec spec;
    spec.position = position_;
    // Tested before the end of the stream, so the last video frame still gets its audio. video_
    // has already moved on, hence the - 1.
    if (audioDue_) {
        audioDue_ = false;
        spec.type = QvavHeader::kAudioFrame;
        spec.length = audioSize_;
        spec.frameNumber = uint32_t(video_ - 1);
        spec.packedTime = PackedTimeOf(video_ - 1);
    } else {
        if (video_ >= videoFrames_)
            return false;
        const bool iFrame = video_ % uint64_t(std::max(1, options_.gop)) == 0;
        spec.type = iFrame ? QvavHeader::kIFrame : QvavHeader::kPFrame;
        spec.rate = iFrame ? uint8_t(options_.fps) : 0;
        spec.length = iFrame ? iSize_ : pSize_;
        spec.frameNumber = uint32_t(video_);
        spec.packedTime = PackedTimeOf(video_);
        ++video_;
        audioDue_ = options_.audio;
    }
    ++position_;
    CQvavWriter::AppendFrame(spec, out);
    return true;
}

uint32_t PackCivilSeconds(int64_t civil)
{
    const time_t t = time_t(civil);
    struct tm tm {};
    gmtime_r(&t, &tm);
    return PackDateTime({tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec});
}

bool ParseCivilTime(const std::string& text, int64_t* civil)
{
    int y, mo, d, h, mi, s;
    char tail;
    // The extra %c must find nothing: text after the seconds makes the count 7 and is refused.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &tail) != 6)
        return false;
    if (y < 2000 || y > 2063 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59 || h < 0 ||
        mi < 0 || s < 0)
        return false;
    struct tm tm {};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    const time_t t = timegm(&tm);
    // timegm normalises 31 February into March: such a date is not one.
    if (tm.tm_mday != d || tm.tm_mon != mo - 1)
        return false;
    *civil = int64_t(t);
    return true;
}

bool WriteGeneratedFile(const QvavStreamOptions& options, const std::string& path, std::string* error)
{
    CQvavGenerator generator(options);
    std::vector<uint8_t> bytes;
    while (generator.Next(bytes)) {
    }
    CQvavWriter writer;
    writer.AddRaw(bytes);
    return writer.WriteFile(path, error);
}
