#include "protocol/messages/CRepAlarm.h"

#include <cstdlib>
#include <cstring>

#include "protocol/PduBytes.h"

unsigned char* CRepAlarm::Encode(int* outLength)
{
    PduSetLength(outLength, 0);
    switch (alarmType) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 6:
    case 7:
        return EncodeMasks(outLength);
    case kFibreAlarm:
        return EncodeFibreState(outLength);
    default:
        return nullptr;
    }
}

unsigned char* CRepAlarm::EncodeMasks(int* outLength) const
{
    const size_t count = channelCount > 0 ? size_t(channelCount) : 0;
    const bool grouped = count > 16;
    const size_t messages = grouped ? (count + 31) / 32 : 1;
    if (messages > size_t(0x7FFFFFFF) / kMessageSize)
        return nullptr;
    auto* block = static_cast<unsigned char*>(std::calloc(messages, kMessageSize));
    if (!block)
        return nullptr;
    for (size_t g = 0; g < messages; ++g) {
        unsigned char* m = block + g * kMessageSize;
        m[0] = PDU_CMD_ALARM_REPLY;
        putU32(m + 4, 4);
        m[PduHeader::kParamOffset] = uint8_t(operation);
        m[PduHeader::kSubParamOffset] = uint8_t(alarmType);
        m[13] = uint8_t(g);
        uint32_t bits = 0;
        if (channels) {
            // Range-checked before shifting: a negative channel sets no bit, and in the
            // grouped form neither does one outside the device.
            const size_t first = g * 32;
            for (int c : *channels) {
                if (c < 0)
                    continue;
                if (!grouped)
                    bits |= 1u << (c % 32);
                else if (size_t(c) < count && size_t(c) >= first && size_t(c) < first + 32)
                    bits |= 1u << (size_t(c) - first);
            }
            if (!grouped && alarmType == kDiskFull)
                bits = 0xFFFFFFFFu;
        }
        putU32(m + 32, bits);
    }
    PduSetLength(outLength, int(messages * kMessageSize));
    return block;
}

unsigned char* CRepAlarm::EncodeFibreState(int* outLength) const
{
    static constexpr char kLine[] = "FiberState:";
    constexpr size_t kLineLength = sizeof kLine - 1;
    const size_t count = channelCount > 0 ? size_t(channelCount) : 0;
    // 64 bytes per channel plus room for the closing CR LF and the NUL, so that a device
    // without channels does not write past its block.
    if (count > (size_t(0x7FFFFFFF) - PduHeader::kSize - 3) / 64)
        return nullptr;
    const size_t textRoom = count * 64 + 3;
    // Under its own header like every message on a connection, or the client loses the
    // framing of everything after it; the body length is set once the text is written.
    auto* block = PduAlloc(PDU_CMD_ALARM_REPLY, 0, textRoom);
    if (!block)
        return nullptr;
    block[PduHeader::kParamOffset] = uint8_t(operation);
    block[PduHeader::kSubParamOffset] = uint8_t(kFibreAlarm);
    std::vector<uint8_t> state(count, 1);
    if (channels) {
        size_t looked = 0;
        for (int c : *channels) {
            if (looked++ == count)
                break;
            if (c >= 0 && size_t(c) < count)
                state[size_t(c)] = 0;
        }
    }
    char* const text = reinterpret_cast<char*>(block + PduHeader::kSize);
    char* out = text;
    for (size_t i = 0; i < count; ++i) {
        std::memcpy(out, kLine, kLineLength);
        out += kLineLength;
        *out++ = char('0' + state[i]);
        *out++ = '\r';
        *out++ = '\n';
    }
    *out++ = '\r';
    *out++ = '\n';
    const int textLength = int(out - text);
    putU32(block + PduHeader::kBodyLengthOffset, uint32_t(textLength));
    PduSetLength(outLength, PduHeader::kSize + textLength);
    return block;
}

int CRepAlarm::Decode(unsigned char* message, int length)
{
    if (PduByte(message, length, 0) != PDU_CMD_ALARM_REPLY)
        return 0;
    operation = PduByte(message, length, PduHeader::kParamOffset);
    alarmType = PduByte(message, length, PduHeader::kSubParamOffset);
    maskGroup = PduByte(message, length, 13);
    mask = PduU32(message, length, 32);
    return 0;
}
