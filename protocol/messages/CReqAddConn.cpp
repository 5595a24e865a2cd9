/*
 * Builds and parses the text request that adds a passive control connection.
 */
#include "protocol/messages/CReqAddConn.h"

#include "protocol/PduBytes.h"
#include "protocol/PduText.h"
#include "protocol/PduTextReader.h"

unsigned char* CReqAddConn::Encode(int* outLength)
{
    // Decode looks up two of these keys by name, colon included, so a key changed here must change
    // there too.
    return BuildTextPdu(PDU_CMD_TEXT, outLength,
                        "TransactionID:%d\r\nMethod:AddObject\r\n"
                        "ParameterName:Orvex.Device.Network.ControlConnection.Passive\r\nConnectProtocol:%d\r\n\r\n",
                        transactionId, connectProtocol);
}

int CReqAddConn::Decode(unsigned char* message, int length)
{
    PduTextReader text(message, length);
    text.ReadInt("TransactionID:", &transactionId);
    text.ReadInt("ConnectProtocol:", &connectProtocol);
    return 0;
}
