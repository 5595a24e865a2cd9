/*
 * Fills the request's fields from a received message and produces nothing when asked to encode.
 * Decode looks at the command byte first: text goes to DecodeText, while the other commands are
 * read from fixed byte offsets. DecodeText settles mode and download from the parameter name
 * before it reads further keys, because the mode decides which keys are looked up. A stop request
 * fills far fewer fields in either form, so the times and file position are meaningful only when
 * mode is 1.
 */
#include "protocol/messages/CReqPlayBack.h"

#include "protocol/PduBytes.h"
#include "protocol/PduText.h"
#include "protocol/PduTextReader.h"
#include "protocol/TextTools.h"
#include "tools/PackedTime.h"

// The wire's one-based channel, without signed overflow.
static int32_t ZeroBased(int32_t value) { return int32_t(uint32_t(value) - 1u); }

static void ReadTime(const PduTextReader& text, const char* key, PlayBackTime* time)
{
    // Without the key the time keeps its earlier value. The parts are seeded from that value too,
    // so a component the parser does not write survives.
    std::string_view value;
    if (!text.Find(key, &value, PduTextReader::kTimeValueSize))
        return;
    int32_t parts[6] = {time->year, time->month, time->day, time->hour, time->minute, time->second};
    ParseAmpersandList(value, parts, 6);
    *time = PlayBackTime{parts[0], parts[1], parts[2], parts[3], parts[4], parts[5]};
}

static bool SetByte(const PduTextReader& text, const char* key, uint8_t* field)
{
    // ReadInt writes an int32_t, so the value is cut to its low 8 bits here: 257 is stored as 1. A
    // missing key leaves the field untouched.
    int32_t value = 0;
    if (!text.ReadInt(key, &value))
        return false;
    *field = uint8_t(value);
    return true;
}

void CReqPlayBack::DecodeText(unsigned char* message, int length)
{
    PduTextReader text(message, length);
    text.ReadInt("TransactionID:", &transactionId);
    std::string_view name;
    if (!text.Find("ParameterName:", &name))
        return;
    if (EqualsNoCase(name, "Orvex.Device.Network.PlayBack.download")) {
        mode = 1;
        download = 1;
    } else if (EqualsNoCase(name, "Orvex.Device.Network.PlayBack.General")) {
        mode = 1;
        download = 0;
    } else if (EqualsNoCase(name, "Orvex.Device.Network.PlayBack.Stop")) {
        mode = 0;
    } else {
        // An unknown name ends the decoding with only the transaction id looked up.
        return;
    }
    int32_t value = 0;
    if (mode == 1) {
        SetByte(text, "IsTime:", &isTime);
        if (text.ReadInt("channel:", &value))
            channel = ZeroBased(value);
        text.ReadInt("ConnectionID:", &connectionId);
        ReadTime(text, "StartTime:", &startTime);
        ReadTime(text, "EndTime:", &endTime);
        if (text.ReadInt("DriveNo:", &value))
            driveNo = uint32_t(value);
        if (text.ReadInt("ClusterNo:", &value))
            clusterNo = uint32_t(value);
        SetByte(text, "Hint:", &hint);
        SetByte(text, "Type:", &type);
    } else {
        if (text.ReadInt("channel:", &value))
            channel = ZeroBased(value);
        text.ReadInt("ConnectionID:", &connectionId);
    }
}

int CReqPlayBack::Decode(unsigned char* message, int length)
{
    const uint8_t command = PduByte(message, length, 0);
    if (command == PDU_CMD_TEXT) {
        DecodeText(message, length);
        return 0;
    }
    // Byte 8 counts from one: 1 becomes channel 0, and 0 becomes -1.
    channel = ZeroBased(PduByte(message, length, PduHeader::kParamOffset));
    if (command == PDU_CMD_PLAYBACK_STOP) {
        mode = 0;
        return 0;
    }
    mode = 1;
    download = command == PDU_CMD_DOWNLOAD ? 1 : 0;
    // The year takes bytes 9 and 10, low byte first, so DC 07 is 2012.
    startTime.year = PduU16(message, length, 9);
    startTime.month = PduByte(message, length, 11);
    startTime.day = PduByte(message, length, 12);
    startTime.hour = PduByte(message, length, 13);
    startTime.minute = PduByte(message, length, 14);
    startTime.second = PduByte(message, length, 15);
    driveNo = PduByte(message, length, 16);
    clusterNo = PduU32(message, length, 17);
    type = PduByte(message, length, 21) == 1 ? 4 : 0;
    hint = PduByte(message, length, 22);
    isTime = PduByte(message, length, 27);
    // Only an exact 1 makes the end time valid here; otherwise endTime keeps its earlier value.
    // The text form looks for EndTime whatever isTime says.
    if (isTime == 1) {
        const PackedDateTime end = UnpackDateTime(PduU32(message, length, 28));
        endTime = PlayBackTime{end.year, end.month, end.day, end.hour, end.minute, end.second};
    }
    return 0;
}

unsigned char* CReqPlayBack::Encode(int* outLength)
{
    PduSetLength(outLength, 0);
    return nullptr;
}
