/*
 * Turns a command line into a recorded file. Options are parsed and checked first; then frames
 * come either from CQvavGenerator or from the access units of an H.264 stream, and are written one
 * at a time through a single CQvavFileOutput. Nothing appears under the output name until the
 * Commit at the end, so a return on any earlier error leaves no new file there.
 */
#include "sdk/sifton/writer/QvavWriteCommand.h"

#include "sdk/sifton/writer/CAnnexBSplitter.h"
#include "sdk/sifton/writer/CQvavFileOutput.h"
#include "sdk/sifton/writer/CQvavGenerator.h"
#include "sdk/sifton/writer/CQvavWriter.h"
#include "tools/RegularFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const char kUsage[] =
    "usage: qvav_write [--seconds N] [--fps N] [--gop N] [--bitrate BITS] [--audio]\n"
    "                  [--start \"YYYY-MM-DD HH:MM:SS\"] [--h264 STREAM.264] OUTPUT.qvav\n"
    "Generated payloads are a pattern, not decodable video; --h264 wraps a real stream.\n";

// ReadWhole loads the input in one piece, so this bounds its memory. It also keeps a unit's length
// plus the header within the 32 bits of spec.length.
constexpr size_t kMaxH264Input = size_t(1) << 31;

int Bad(const std::string& message)
{
    std::fprintf(stderr, "qvav_write: %s\n%s", message.c_str(), kUsage);
    return 1;
}

bool ParseNumber(const char* text, int64_t* value)
{
    char* end = nullptr;
    errno = 0;
    // strtoll sets errno only on failure, which is why it is cleared first. An unmoved end means
    // no digits, and a leftover character, as in "10x", refuses the text.
    const long long v = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0')
        return false;
    *value = v;
    return true;
}

int64_t LocalCivilNow()
{
    const time_t now = time(nullptr);
    struct tm tm {};
    localtime_r(&now, &tm);
    // Adding the zone offset makes the later UTC conversion show local wall time: 12:00 UTC in a
    // zone two hours ahead is stored as 14:00.
    return int64_t(now) + tm.tm_gmtoff;
}

bool ReadWhole(const std::string& path, std::vector<uint8_t>& bytes, std::string* error)
{
    const int fd = OpenRegularFile(path.c_str());
    if (fd < 0) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    const int64_t size = RegularFileSize(fd);
    if (size < 0 || uint64_t(size) > kMaxH264Input) {
        ::close(fd);
        *error = path + ": larger than 2 GiB";
        return false;
    }
    bytes.resize(size_t(size));
    const ssize_t n = ReadFileAt(fd, bytes.data(), bytes.size(), 0);
    ::close(fd);
    // A short read counts as a failure too, so a partly filled buffer is not passed on.
    if (n != ssize_t(size)) {
        *error = "cannot read " + path;
        return false;
    }
    return true;
}

} // namespace

int QvavWriteMain(int argc, const char* const* argv)
{
    QvavStreamOptions options;
    bool startGiven = false;
    std::string h264;
    std::string output;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Moves i past the value, so the main loop does not see it as an argument of its own. A
        // value may start with a dash: "--seconds -5" parses as a number and is refused later by
        // Check.
        auto value = [&](const char** out) {
            if (i + 1 >= argc)
                return false;
            *out = argv[++i];
            return true;
        };
        const char* text = nullptr;
        int64_t number = 0;
        if (arg == "--audio") {
            options.audio = true;
        } else if (arg == "--seconds" || arg == "--fps" || arg == "--gop" || arg == "--bitrate") {
            if (!value(&text) || !ParseNumber(text, &number))
                return Bad(arg + " takes a whole number");
            // Tested before the narrowing to int, which would otherwise change the number. The bit
            // rate stays 64 bits wide and needs no such test.
            if (arg != "--bitrate" && (number < INT32_MIN || number > INT32_MAX))
                return Bad(arg + " is out of range");
            if (arg == "--seconds")
                options.seconds = int(number);
            else if (arg == "--fps")
                options.fps = int(number);
            else if (arg == "--gop")
                options.gop = int(number);
            else
                options.bitRate = number;
        } else if (arg == "--start") {
            if (!value(&text) || !ParseCivilTime(text, &options.start))
                return Bad("--start takes \"YYYY-MM-DD HH:MM:SS\" between 2000 and 2063");
            startGiven = true;
        } else if (arg == "--h264") {
            if (!value(&text))
                return Bad("--h264 takes a file");
            h264 = text;
        } else if (!arg.empty() && arg[0] == '-') {
            return Bad("unknown option " + arg);
        } else if (output.empty()) {
            output = arg;
        } else {
            return Bad("one output file only");
        }
    }
    if (output.empty())
        return Bad("no output file");
    if (!startGiven)
        options.start = LocalCivilNow();
    std::string error;
    // Applies to --h264 as well, since that path takes its frame rate and clock from the same
    // options.
    if (!CQvavGenerator::Check(options, &error))
        return Bad(error);

    CQvavFileOutput file;
    std::vector<uint8_t> frame;
    if (!h264.empty()) {
        std::vector<uint8_t> stream;
        std::vector<AccessUnit> units;
        // The input is read and split before the output is opened, so an unusable stream fails
        // without a temporary file being made.
        if (!ReadWhole(h264, stream, &error) || !CAnnexBSplitter::Split(stream.data(), stream.size(), units, &error))
            return Bad(error);
        if (!file.Open(output, &error))
            return Bad(error);
        // Used for PackedTimeOf alone, so unit n gets the time that generated video frame n would
        // have.
        const CQvavGenerator clock(options);
        for (size_t n = 0; n < units.size(); ++n) {
            QvavFrameSpec spec;
            spec.type = units[n].idr ? QvavHeader::kIFrame : QvavHeader::kPFrame;
            spec.rate = units[n].idr ? uint8_t(options.fps) : 0;
            // Header plus unit with no position word: the payload fills the frame exactly and no
            // pattern bytes follow it.
            spec.length = uint32_t(QvavHeader::kSize + units[n].length);
            spec.frameNumber = uint32_t(n);
            spec.packedTime = clock.PackedTimeOf(n);
            spec.payload.assign(stream.begin() + ptrdiff_t(units[n].offset),
                                stream.begin() + ptrdiff_t(units[n].offset + units[n].length));
            // AppendFrame adds to what is there, so without this each write would repeat the
            // earlier frames.
            frame.clear();
            CQvavWriter::AppendFrame(spec, frame);
            if (!file.Write(frame.data(), frame.size(), &error))
                return Bad(error);
        }
    } else {
        if (!file.Open(output, &error))
            return Bad(error);
        CQvavGenerator generator(options);
        for (;;) {
            frame.clear();
            if (!generator.Next(frame))
                break;
            if (!file.Write(frame.data(), frame.size(), &error))
                return Bad(error);
        }
    }
    if (!file.Commit(&error))
        return Bad(error);
    return 0;
}
