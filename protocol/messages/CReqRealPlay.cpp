/*
 * Converts a live-play request between fields and three wire forms: full text, the binary command
 * with a text body, and pure binary. Decode recognises the form from the message itself, while
 * Encode follows the form field, which Decode does not set. The text forms name one channel; the
 * binary form carries a map of 32 and adds a single channel, start and stream only for UDP and
 * multicast. A peer address travels with UDP alone.
 */
#include "protocol/messages/CReqRealPlay.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "protocol/PduBytes.h"
#include "protocol/PduText.h"
#include "protocol/PduTextReader.h"
#include "protocol/TextTools.h"

int CReqRealPlay::Decode(unsigned char* message, int length)
{
    const uint8_t command = PduByte(message, length, 0);
    // A text body closes with CR LF CR LF, and the first of the two pairs is tested: bytes 96 and
    // 97 of a 100-byte message. The command byte has to be checked before that, because the full
    // text form ends the same way but uses other keys.
    if (command == PDU_CMD_TEXT)
        DecodeText(message, length);
    else if (PduByte(message, length, length - 4) == '\r' && PduByte(message, length, length - 3) == '\n')
        DecodeBodyText(message, length);
    else
        DecodeBinary(message, length);
    return 0;
}

void CReqRealPlay::DecodeText(unsigned char* message, int length)
{
    PduTextReader text(message, length);
    text.ReadInt("TransactionID:", &transactionId);
    text.ReadInt("channel:", &channel);
    int32_t state = 0;
    // Any non-zero state counts as start; without the key the earlier value stays.
    if (text.ReadInt("state:", &state))
        start = state != 0 ? 1 : 0;
    text.ReadInt("ConnectionID:", &connectionId);
    text.ReadInt("stream:", &stream);
    int32_t protocol = 0;
    if (!text.ReadInt("connectprotocol:", &protocol))
        return;
    // Cut to 8 bits before the comparison. Numbers without an enumerator are kept as they are, and
    // no peer is read for them.
    transport = uint8_t(protocol);
    if (transport == TRANSPORT_UDP) {
        text.ReadText("IP:", peerIp, sizeof peerIp);
        text.ReadInt("Port:", &peerPort);
    }
}

void CReqRealPlay::DecodeBodyText(unsigned char* message, int length)
{
    PduTextReader text(message, length);
    text.ReadInt("ChannelName:", &channel);
    text.ReadInt("Stream:", &stream);
    int32_t operate = 0;
    if (text.ReadInt("Operate:", &operate))
        start = operate != 0 ? 1 : 0;
    std::string_view protocol;
    // A missing or unknown protocol word leaves transport as it was, which is TCP in a fresh
    // object. The test below therefore uses the field, not the word.
    if (text.Find("Protocol:", &protocol)) {
        if (EqualsNoCase(protocol, "tcp"))
            transport = TRANSPORT_TCP;
        else if (EqualsNoCase(protocol, "udp"))
            transport = TRANSPORT_UDP;
        else if (EqualsNoCase(protocol, "multicast"))
            transport = TRANSPORT_MULTICAST;
    }
    if (transport == TRANSPORT_UDP) {
        text.ReadText("ip:", peerIp, sizeof peerIp);
        text.ReadInt("port:", &peerPort);
    }
}

void CReqRealPlay::DecodeBinary(const unsigned char* message, int length)
{
    // The map is split: entries 0-15 lie in header bytes 8-23, and entries 16-31 follow the header
    // in bytes 32-47. That is why the second half needs a length of at least 48.
    for (int i = 0; i < 16; ++i)
        channelMap[i] = PduByte(message, length, 8 + i);
    if (length >= 48) {
        for (int i = 16; i < kMapSize; ++i)
            channelMap[i] = PduByte(message, length, 32 + i - 16);
    }
    optionBytes[0] = PduByte(message, length, 24);
    optionBytes[1] = PduByte(message, length, 25);
    transport = PduByte(message, length, 26);
    // A TCP request stops here, so channel, start and stream keep their earlier values and the map
    // alone says what to do. For the others, bytes 32-40 have already gone into the map as well:
    // byte 38 is both channelMap[22] and channel.
    if (length < 72 || (transport != TRANSPORT_UDP && transport != TRANSPORT_MULTICAST))
        return;
    // Sign-extended, so 0xFF becomes -1 rather than 255; the same holds for the stream.
    channel = int8_t(PduByte(message, length, 38));
    start = PduByte(message, length, 39) ? 1 : 0;
    stream = int8_t(PduByte(message, length, 40));
    if (transport == TRANSPORT_UDP) {
        std::snprintf(peerIp, sizeof peerIp, "%u.%u.%u.%u", message[32], message[33], message[34], message[35]);
        peerPort = PduU16(message, length, 36);
    }
}

unsigned char* CReqRealPlay::Encode(int* outLength)
{
    PduSetLength(outLength, 0);
    // peerIp may fill its array without a NUL, so its length is bounded here and handed to the
    // format as a precision.
    const int ipLength = int(strnlen(peerIp, sizeof peerIp));
    if (form == FORM_TEXT) {
        if (transport == TRANSPORT_UDP) {
            return BuildTextPdu(PDU_CMD_TEXT, outLength,
                                "TransactionID:%d\r\nMethod:GetParameterNames\r\n"
                                "ParameterName:Orvex.Device.Network.Monitor.General\r\n"
                                "channel:%d\r\nstate:%d\r\nConnectionID:%d\r\nstream:%d\r\n"
                                "connectprotocol:%d\r\nIP:%.*s\r\nPort:%d\r\n\r\n",
                                transactionId, channel, start ? 1 : 0, connectionId, stream, int(transport),
                                ipLength, peerIp, peerPort);
        }
        return BuildTextPdu(PDU_CMD_TEXT, outLength,
                            "TransactionID:%d\r\nMethod:GetParameterNames\r\n"
                            "ParameterName:Orvex.Device.Network.Monitor.General\r\n"
                            "channel:%d\r\nstate:%d\r\nConnectionID:%d\r\nstream:%d\r\n"
                            "connectprotocol:%d\r\n\r\n",
                            transactionId, channel, start ? 1 : 0, connectionId, stream, int(transport));
    }
    if (form == FORM_BODY_TEXT) {
        const int operate = start ? 1 : 0;
        if (transport == TRANSPORT_UDP) {
            return BuildTextPdu(PDU_CMD_REALPLAY, outLength,
                                "ChannelName:%d\r\nStream:%d\r\nOperate:%d\r\nProtocol:udp\r\nip:%.*s\r\nport:%d\r\n\r\n",
                                channel, stream, operate, ipLength, peerIp, peerPort);
        }
        // Every transport other than UDP and multicast is written as tcp.
        return BuildTextPdu(PDU_CMD_REALPLAY, outLength, "ChannelName:%d\r\nStream:%d\r\nOperate:%d\r\nProtocol:%s\r\n\r\n",
                            channel, stream, operate, transport == TRANSPORT_MULTICAST ? "multicast" : "tcp");
    }
    return EncodeBinary(outLength);
}

unsigned char* CReqRealPlay::EncodeBinary(int* outLength) const
{
    // 72 bytes for the UDP and multicast fields, 48 when channels 16-31 are named, else 32.
    bool upperChannels = false;
    // One non-zero entry is enough to send the upper half. A TCP request that starts channel 20
    // takes 32 + 16 = 48 bytes; one that only stops it, with value 0, does not cause the upper
    // half to be sent.
    for (int i = 16; i < kMapSize; ++i)
        upperChannels = upperChannels || channelMap[i] != 0;
    const bool peerFields = transport == TRANSPORT_UDP || transport == TRANSPORT_MULTICAST;
    const size_t body = peerFields ? 40 : (upperChannels ? 16 : 0);
    unsigned char* block = PduAlloc(PDU_CMD_REALPLAY, body);
    if (!block)
        return nullptr;
    std::memcpy(block + 8, channelMap, 16);
    block[24] = optionBytes[0];
    block[25] = optionBytes[1];
    block[26] = transport;
    if (peerFields) {
        // Bytes 32-40 double as channel map entries 16-24 on the device side.
        if (transport == TRANSPORT_UDP) {
            // One byte longer than peerIp, so the copy stays NUL-terminated for inet_pton even
            // when peerIp is full.
            char ip[kIpSize + 1] = {};
            std::memcpy(ip, peerIp, strnlen(peerIp, sizeof peerIp));
            in_addr address{};
            // A peerIp that does not parse is no error: the address is not written, but the port
            // and the request still go out.
            if (inet_pton(AF_INET, ip, &address) == 1)
                std::memcpy(block + 32, &address.s_addr, 4); // network byte order as on the wire
            putU16(block + 36, uint16_t(peerPort));
        }
        block[38] = uint8_t(channel);
        block[39] = start ? 1 : 0;
        block[40] = uint8_t(stream);
    } else if (upperChannels) {
        std::memcpy(block + 32, channelMap + 16, 16);
    }
    PduSetLength(outLength, int(PduHeader::kSize + body));
    return block;
}
