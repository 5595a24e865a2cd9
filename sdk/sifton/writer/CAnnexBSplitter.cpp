/*
 * Finds the start codes first, then walks the NAL units once and decides for each whether it opens
 * an access unit or extends the last one. The results are offsets into the caller's bytes, which
 * are not copied. After a failure, `units` may still hold what was cut before it.
 */
#include "sdk/sifton/writer/CAnnexBSplitter.h"

#include "tools/QvavHeader.h"

namespace {

constexpr int kNalSei = 6, kNalSps = 7, kNalPps = 8, kNalAud = 9, kNalIdr = 5;

struct Nal {
    size_t begin;   // its start code, a leading zero included
    size_t payload; // its header byte
};

// Every start code (00 00 01) with the NAL unit after it.
std::vector<Nal> FindNals(const uint8_t* data, size_t size)
{
    std::vector<Nal> nals;
    for (size_t i = 0; i + 3 <= size; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1)
            continue;
        const size_t begin = (i > 0 && data[i - 1] == 0) ? i - 1 : i;
        nals.push_back({begin, i + 3});
        // Together with the loop's own step this moves past the three bytes of the start code.
        i += 2;
    }
    return nals;
}

bool Fail(std::string* error, const char* text)
{
    if (error)
        *error = text;
    return false;
}

} // namespace

bool CAnnexBSplitter::Split(const uint8_t* data, size_t size, std::vector<AccessUnit>& units, std::string* error)
{
    units.clear();
    const std::vector<Nal> nals = FindNals(data, size);
    size_t lead = 0;
    while (lead < size && data[lead] == 0)
        ++lead;
    // The first 1 must end a start code, so at least two zeros and nothing else may precede it: 00
    // 00 00 01 gives lead 3 and payload 4.
    if (nals.empty() || nals.front().payload != lead + 1 || lead < 2)
        return Fail(error, "not an H.264 Annex B stream: it must begin with a start code");

    bool hasVcl = false; // in the access unit being built
    bool anyIdr = false;
    for (size_t n = 0; n < nals.size(); ++n) {
        const size_t end = n + 1 < nals.size() ? nals[n + 1].begin : size;
        if (nals[n].payload >= end)
            continue; // an empty NAL unit
        const uint8_t header = data[nals[n].payload];
        if (header & 0x80)
            return Fail(error, "not an H.264 Annex B stream: a NAL unit with its forbidden bit set");
        const int type = header & 0x1F;
        const bool vcl = type >= 1 && type <= 5;
        // first_mb_in_slice == 0: its Exp-Golomb code is the single bit 1.
        const bool firstSlice = vcl && nals[n].payload + 1 < end && (data[nals[n].payload + 1] & 0x80);
        // Parameter sets, SEI and a first slice open a unit only once the current one has a slice.
        // In SPS, PPS, IDR, P the SPS opens the first unit, PPS and IDR join it, and P opens the
        // second.
        const bool startsUnit = units.empty() || type == kNalAud ||
                                (hasVcl && (type == kNalSei || type == kNalSps || type == kNalPps ||
                                            (type >= 14 && type <= 18) || firstSlice));
        if (startsUnit) {
            units.push_back({nals[n].begin, 0, false});
            hasVcl = false;
        }
        AccessUnit& unit = units.back();
        unit.length = end - unit.offset;
        hasVcl = hasVcl || vcl;
        if (type == kNalIdr)
            unit.idr = anyIdr = true;
        // The limit covers the whole frame, so the header's bytes are taken off.
        if (unit.length > QvavHeader::kMaxLength - QvavHeader::kSize)
            return Fail(error, "an access unit is larger than a frame may be (16 MiB)");
    }
    if (!anyIdr)
        return Fail(error, "the stream holds no IDR picture: nothing could start playback");
    return true;
}
