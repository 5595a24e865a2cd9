/*
 * Builds the text reply to a real-time play request and parses the same form on the receiving
 * side. The text carries only the transaction id and the fault code as variable parts.
 */
#include "protocol/messages/CRepRealPlay.h"

#include "protocol/PduBytes.h"
#include "protocol/PduText.h"
#include "protocol/PduTextReader.h"

unsigned char* CRepRealPlay::Encode(int* outLength)
{
    PduSetLength(outLength, 0);
    // An older peer gets no message: the block is null and the length stays 0.
    if (version < 6)
        return nullptr;
    return BuildTextPdu(PDU_CMD_TEXT, outLength,
                        "TransactionID:%d\r\nMethod:GetParameterNamesResponse\r\n"
                        "ParameterName:Orvex.Device.Network.Monitor.General\r\nFaultCode:%s\r\n\r\n",
                        transactionId, FaultCodeText(result));
}

int CRepRealPlay::Decode(unsigned char* message, int length)
{
    if (PduByte(message, length, 0) != PDU_CMD_TEXT)
        return 0;
    PduTextReader text(message, length);
    text.ReadInt("TransactionID:", &transactionId);
    text.ReadFaultCode(&result);
    return 0;
}
