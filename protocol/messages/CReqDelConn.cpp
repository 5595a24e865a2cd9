/*
 * Builds and parses the text request that deletes a passive control connection, named by its
 * connection id.
 */
#include "protocol/messages/CReqDelConn.h"

#include "protocol/PduBytes.h"
#include "protocol/PduText.h"
#include "protocol/PduTextReader.h"

unsigned char* CReqDelConn::Encode(int* outLength)
{
    // Decode finds the ids by these key names, so both methods must use the same spelling.
    return BuildTextPdu(PDU_CMD_TEXT, outLength,
                        "TransactionID:%d\r\nMethod:DeleteObject\r\n"
                        "ParameterName:Orvex.Device.Network.ControlConnection.Passive\r\nConnectionID:%d\r\n\r\n",
                        transactionId, connectionId);
}

int CReqDelConn::Decode(unsigned char* message, int length)
{
    PduTextReader text(message, length);
    text.ReadInt("TransactionID:", &transactionId);
    text.ReadInt("ConnectionID:", &connectionId);
    return 0;
}
