/*
 * Turns an add-connection reply into key lines and reads the same lines back. Decode leaves a
 * field unchanged when its line is missing and returns 0 either way, so callers cannot tell from
 * the result what was present.
 */
#include "protocol/messages/CRepAddConn.h"

#include <cstring>

#include "protocol/PduBytes.h"
#include "protocol/PduText.h"
#include "protocol/PduTextReader.h"

unsigned char* CRepAddConn::Encode(int* outLength)
{
    // The strnlen bound lets ip fill all 32 bytes without a NUL; a plain %s could read past the
    // array.
    return BuildTextPdu(PDU_CMD_TEXT, outLength,
                        "TransactionID:%d\r\nMethod:AddObjectResponse\r\n"
                        "ParameterName:Orvex.Device.Network.ControlConnection.Passive\r\n"
                        "FaultCode:%s\r\nIP:%.*s\r\nPort:%d\r\nConnectionID:%d\r\n\r\n",
                        transactionId, FaultCodeText(result), int(strnlen(ip, sizeof ip)), ip, port, connectionId);
}

int CRepAddConn::Decode(unsigned char* message, int length)
{
    PduTextReader text(message, length);
    text.ReadInt("TransactionID:", &transactionId);
    text.ReadFaultCode(&result);
    text.ReadText("IP:", ip, sizeof ip);
    text.ReadInt("Port:", &port);
    text.ReadInt("ConnectionID:", &connectionId);
    return 0;
}
