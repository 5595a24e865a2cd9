/*
 * Answers a sub-connection login in a form chosen by version, and parses either form according to
 * the message's first byte. The forms differ in content: the binary one carries no transaction id
 * and shifts the connection id by one.
 */
#include "protocol/messages/CRepSubLogin.h"

#include "protocol/PduBytes.h"
#include "protocol/PduText.h"
#include "protocol/PduTextReader.h"

unsigned char* CRepSubLogin::Encode(int* outLength)
{
    PduSetLength(outLength, 0);
    if (version >= 6) {
        return BuildTextPdu(PDU_CMD_TEXT, outLength,
                            "TransactionID:%d\r\nMethod:GetParameterNamesResponse\r\n"
                            "ParameterName:Orvex.Device.Network.ControlConnection.AckSubChannel\r\n"
                            "SessionID:%d\r\nConnectionID:%d\r\nFaultCode:%s\r\n\r\n",
                            transactionId, int32_t(sessionId), connectionId, success ? "OK" : "Error");
    }
    unsigned char* block = PduAlloc(PDU_CMD_SUBLOGIN, 0);
    if (!block)
        return nullptr;
    putU32(block + 8, sessionId);
    // 2 when the connection id equals comparisonId, otherwise 1; Decode does not read this byte.
    block[12] = connectionId == comparisonId ? 2 : 1;
    // One byte holds the id plus one, so id 0 goes out as 1 and ids 0 to 254 survive the round
    // trip. Adding as unsigned avoids signed overflow at the largest int.
    block[13] = uint8_t(uint32_t(connectionId) + 1);
    block[14] = success ? 0 : 1;
    PduSetLength(outLength, PduHeader::kSize);
    return block;
}

int CRepSubLogin::Decode(unsigned char* message, int length)
{
    if (PduByte(message, length, 0) == PDU_CMD_SUBLOGIN) {
        sessionId = PduU32(message, length, 8);
        connectionId = int32_t(PduByte(message, length, 13)) - 1;
        success = PduByte(message, length, 14) == 0 ? 1 : 0;
        return 0;
    }
    PduTextReader text(message, length);
    text.ReadInt("TransactionID:", &transactionId);
    // The text prints the session id as signed, so ids from 2147483648 up appear negative; the
    // cast below restores the unsigned value.
    int32_t session = 0;
    if (text.ReadInt("SessionID:", &session))
        sessionId = uint32_t(session);
    text.ReadInt("ConnectionID:", &connectionId);
    std::string_view fault;
    if (text.Find("FaultCode:", &fault))
        success = fault == "OK" ? 1 : 0;
    return 0;
}
