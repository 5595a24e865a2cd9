/*
 * Fills a fixed-layout discovery datagram at set byte offsets and reads the address and port back
 * from the same offsets. Only those two values vary between replies; the rest is constant.
 */
#include "protocol/messages/CRepDiscovery.h"

#include <cstring>

#include "protocol/PduBytes.h"

namespace {

constexpr int kAddressOffset = 56;
constexpr int kPortOffset = 98;
// Every simulated device announces the same MAC and type text.
constexpr char kMacAndType[] = "BC-30-5B-B4-A9-CFIPC-XXX05";
// The 26 characters and their NUL are copied to offset 119 and end before byte 146, inside the
// 147-byte datagram.
static_assert(sizeof kMacAndType == 27);
// What the header's body length says; the datagram is longer.
constexpr uint32_t kAnnouncedBody = 88;

} // namespace

unsigned char* CRepDiscovery::Encode(int* outLength)
{
    PduSetLength(outLength, 0);
    unsigned char* reply = PduAlloc(PDU_CMD_QUERY_CONFIG_REPLY, size_t(kSize - PduHeader::kSize));
    if (!reply)
        return nullptr;
    reply[1] = 0x01;
    reply[2] = sizeof kMacAndType;
    // This must follow PduAlloc, which is given the real body size of 147 - 32 = 115; the header
    // has to announce 88 instead.
    putU32(reply + PduHeader::kBodyLengthOffset, kAnnouncedBody);
    std::memcpy(reply + 8, "config", 7);
    reply[16] = 0x02;
    // Copied byte for byte because the address is already in network order; converting it would
    // reverse it on a little-endian host.
    std::memcpy(reply + kAddressOffset, &address, 4);
    const uint8_t maskAndGateway[] = {255, 255, 255, 0, 10, 1, 1, 1};
    std::memcpy(reply + 60, maskAndGateway, sizeof maskAndGateway);
    putU16(reply + 94, 80);
    putU16(reply + kPortOffset, uint16_t(port));
    std::memcpy(reply + 119, kMacAndType, sizeof kMacAndType);
    PduSetLength(outLength, kSize);
    return reply;
}

int CRepDiscovery::Decode(unsigned char* message, int length)
{
    // Cleared first, so a message shorter than 60 bytes gives address 0 and not the one from an
    // earlier call.
    address = 0;
    if (length >= kAddressOffset + 4)
        std::memcpy(&address, message + kAddressOffset, 4);
    port = PduU16(message, length, kPortOffset);
    return 0;
}
