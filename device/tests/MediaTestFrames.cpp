/*
 * Builds synthetic media frames, wraps them in the media message a channel would send, and turns
 * received chunks back into whole frames. The two directions meet in the length at bytes 12-15:
 * MakeFrame writes it and FrameAssembler waits for that many bytes. ReadWholeFrames drives the
 * assembler from a client connection.
 */
#include "MediaTestFrames.h"

#include <cstdlib>
#include <cstring>

#include "protocol/PduHeader.h"
#include "protocol/messages/CRepRealPlayData.h"
#include "testkit/DeviceClient.h"
#include "tools/ByteOrder.h"
#include "tools/PackedTime.h"

uint8_t HeaderChecksum(const uint8_t* frame)
{
    unsigned sum = 0;
    for (int i = 0; i < 23; ++i)
        sum += frame[i];
    return uint8_t(sum);
}

Frame MakeFrame(uint8_t type, int length, uint32_t sequence)
{
    Frame f(size_t(length), 0);
    std::memcpy(f.data(), "QVAV", 4);
    f[4] = type;
    putU32(f.data() + 12, uint32_t(length));
    putU32(f.data() + 16, PackDateTime({2012, 3, 4, 5, 6, 7}));
    for (size_t i = 24; i < f.size(); ++i)
        f[i] = uint8_t(sequence * 31 + i * 7);
    if (length >= 28)
        putU32(f.data() + 24, sequence);
    // Comes after the other header writes because the sum covers bytes 0-22; the body is outside
    // it.
    f[23] = HeaderChecksum(f.data());
    return f;
}

CRefPtr<CAutoBuffer> MediaMessage(const Frame& frame, int channel)
{
    CRepRealPlayData message;
    message.channel = channel;
    message.data = frame.data();
    message.length = int(frame.size());
    int length = 0;
    unsigned char* bytes = message.Encode(&length);
    return CRefPtr<CAutoBuffer>(CreateAutoBuffer(length, bytes, false));
}

bool FrameAssembler::Add(const uint8_t* body, size_t size)
{
    m_current.insert(m_current.end(), body, body + size);
    if (m_current.size() < 24 || std::memcmp(m_current.data(), "QVAV", 4) != 0)
        return false;
    const size_t expected = getU32(m_current.data() + 12);
    // A chunk may end a frame but not run into the next: for a 100-byte frame, 60 then 40 bytes
    // complete it, 60 then 50 are refused.
    if (m_current.size() > expected)
        return false;
    if (m_current.size() == expected) {
        frames.push_back(std::move(m_current));
        m_current.clear();
    }
    return true;
}

std::vector<Frame> ReadWholeFrames(DeviceClient& sub, size_t count)
{
    FrameAssembler assembler;
    while (assembler.frames.size() < count) {
        const Bytes m = sub.ReadUntil(PDU_CMD_REALPLAY_DATA);
        if (m.empty() || !assembler.Add(m.data() + PduHeader::kSize, m.size() - PduHeader::kSize))
            break;
    }
    return std::move(assembler.frames);
}
