/*
 * Sends or reads a single sub-command byte, and Decode also writes it to the debug output.
 */
#include "protocol/messages/CReqMediaCapInfo.h"

#include "protocol/PduBytes.h"
#include "tools/DebugOutput.h"
#include "tools/OSTools.h"

unsigned char* CReqMediaCapInfo::Encode(int* outLength)
{
    PduSetLength(outLength, 0);
    unsigned char* block = PduAlloc(PDU_CMD_MEDIA_CAP, 0);
    if (!block)
        return nullptr;
    block[9] = uint8_t(subCommand);
    PduSetLength(outLength, PduHeader::kSize);
    return block;
}

int CReqMediaCapInfo::Decode(unsigned char* message, int length)
{
    subCommand = PduByte(message, length, 9);
    // The number comes from a single byte, so it adds at most three digits and the line fits
    // easily.
    char line[256];
    FormatDebugText(line, "=*******=Get CMD: %d \n", subCommand);
    DebugOutput(line);
    return 0;
}
