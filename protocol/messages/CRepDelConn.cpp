/*
 * Writes the delete-connection reply as key lines and reads back its transaction number and
 * result.
 */
#include "protocol/messages/CRepDelConn.h"

#include "protocol/PduBytes.h"
#include "protocol/PduText.h"
#include "protocol/PduTextReader.h"

unsigned char* CRepDelConn::Encode(int* outLength)
{
    return BuildTextPdu(PDU_CMD_TEXT, outLength,
                        "TransactionID:%d\r\nMethod:DeleteObjectResponse\r\n"
                        "ParameterName:Orvex.Device.Network.ControlConnection.Passive\r\nFaultCode:%s\r\n\r\n",
                        transactionId, FaultCodeText(result));
}

int CRepDelConn::Decode(unsigned char* message, int length)
{
    // The reader writes NULs into the message, so the buffer must be writable. A result other than
    // 0 or 1 travels as Error and comes back as 2.
    PduTextReader text(message, length);
    text.ReadInt("TransactionID:", &transactionId);
    text.ReadFaultCode(&result);
    return 0;
}
