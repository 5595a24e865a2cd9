/*
 * Reads and writes the login of a sub-connection, which names the session it belongs to and its
 * connection number. Encode picks the form by textForm, Decode by the command byte.
 */
#include "protocol/messages/CReqSubLogin.h"

#include "protocol/PduBytes.h"
#include "protocol/PduText.h"
#include "protocol/PduTextReader.h"

int CReqSubLogin::Decode(unsigned char* message, int length)
{
    if (PduByte(message, length, 0) == PDU_CMD_TEXT) {
        PduTextReader text(message, length);
        text.ReadInt("TransactionID:", &transactionId);
        int32_t session = 0;
        if (text.ReadInt("SessionID:", &session))
            sessionId = uint32_t(session);
        text.ReadInt("ConnectionID:", &connectionId);
        return 0;
    }
    sessionId = PduU32(message, length, 8);
    // Binary counts connections from one, text sends the number unchanged: connection 4 travels as
    // byte 5 or as ConnectionID:4.
    connectionId = int32_t(PduByte(message, length, 13)) - 1;
    return 0;
}

unsigned char* CReqSubLogin::Encode(int* outLength)
{
    PduSetLength(outLength, 0);
    if (textForm) {
        return BuildTextPdu(PDU_CMD_TEXT, outLength,
                            "TransactionID:%d\r\nMethod:GetParameterNames\r\n"
                            "ParameterName:Orvex.Device.Network.ControlConnection.AckSubChannel\r\n"
                            "SessionID:%d\r\nConnectionID:%d\r\n\r\n",
                            transactionId, int32_t(sessionId), connectionId);
    }
    unsigned char* block = PduAlloc(PDU_CMD_SUBLOGIN, 0);
    if (!block)
        return nullptr;
    putU32(block + 8, sessionId);
    // Added as unsigned, so the largest int cannot overflow. Only one byte is sent, so just the
    // numbers 0 to 254 come back unchanged.
    block[13] = uint8_t(uint32_t(connectionId) + 1);
    PduSetLength(outLength, PduHeader::kSize);
    return block;
}
