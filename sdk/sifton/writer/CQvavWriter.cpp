/*
 * Lays out single frames and saves a collected run of them as a file. AppendFrame grows the
 * caller's vector and fills the new bytes in order: header, optional position word, payload, then
 * filler. WriteFile sends the collected bytes through CQvavFileOutput and stops at the first step
 * that fails.
 */
#include "sdk/sifton/writer/CQvavWriter.h"

#include "sdk/sifton/writer/CQvavFileOutput.h"
#include "tools/ByteOrder.h"

#include <algorithm>
#include <cstring>

void CQvavWriter::AppendFrame(const QvavFrameSpec& spec, std::vector<uint8_t>& out)
{
    const size_t length = std::max<size_t>(spec.length, QvavHeader::kSize);
    const size_t at = out.size();
    out.resize(at + length, 0);
    uint8_t* f = out.data() + at;
    std::memcpy(f, "QVAV", 4);
    f[QvavHeader::kTypeOffset] = spec.type;
    f[QvavHeader::kRateOffset] = spec.rate;
    putU32(f + QvavHeader::kFrameNumberOffset, spec.frameNumber);
    putU32(f + QvavHeader::kLengthOffset, spec.declaredLength.value_or(uint32_t(length)));
    putU32(f + QvavHeader::kDateTimeOffset, spec.packedTime);
    // Comes after the other header fields because it is computed from the header in place.
    f[QvavHeader::kChecksumOffset] = uint8_t(QvavHeader::Checksum(f) + (spec.badChecksum ? 1 : 0));

    size_t body = QvavHeader::kSize;
    if (spec.position && length >= body + 4) {
        putU32(f + body, *spec.position);
        body += 4;
    }
    // A payload longer than the room left is cut: spec.length alone decides the frame's size.
    const size_t given = std::min(spec.payload.size(), length - body);
    std::copy_n(spec.payload.begin(), given, f + body);
    for (size_t i = body + given; i < length; ++i)
        f[i] = uint8_t(spec.frameNumber * 31 + i * 7);
}

bool CQvavWriter::WriteFile(const std::string& path, std::string* error) const
{
    CQvavFileOutput output;
    return output.Open(path, error) && output.Write(bytes_.data(), bytes_.size(), error) && output.Commit(error);
}
