/*
 * Reads the text response to a playback request; Encode yields no message. Decode takes the result
 * from the fault code and derives mode and download from the parameter name that the response
 * carries.
 */
#include "protocol/messages/CRepPlayBack.h"

#include "protocol/PduBytes.h"
#include "protocol/PduText.h"
#include "protocol/PduTextReader.h"
#include "protocol/TextTools.h"

unsigned char* CRepPlayBack::Encode(int* outLength)
{
    PduSetLength(outLength, 0);
    return nullptr;
}

int CRepPlayBack::Decode(unsigned char* message, int length)
{
    if (PduByte(message, length, 0) != PDU_CMD_TEXT)
        return 0;
    PduTextReader text(message, length);
    text.ReadInt("TransactionID:", &transactionId);
    std::string_view value;
    text.ReadFaultCode(&result);
    // Case is ignored. An unknown name leaves mode and download as they were, and the Stop name
    // clears mode without touching download.
    if (text.Find("ParameterName:", &value)) {
        if (EqualsNoCase(value, "Orvex.Device.Network.PlayBack.download")) {
            mode = 1;
            download = 1;
        } else if (EqualsNoCase(value, "Orvex.Device.Network.PlayBack.General")) {
            mode = 1;
            download = 0;
        } else if (EqualsNoCase(value, "Orvex.Device.Network.PlayBack.Stop")) {
            mode = 0;
        }
    }
    return 0;
}
