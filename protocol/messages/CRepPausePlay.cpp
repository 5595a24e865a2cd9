/*
 * Reads the transaction id and fault code from a text response; Encode yields no message.
 */
#include "protocol/messages/CRepPausePlay.h"

#include "protocol/PduBytes.h"
#include "protocol/PduText.h"
#include "protocol/PduTextReader.h"

unsigned char* CRepPausePlay::Encode(int* outLength)
{
    PduSetLength(outLength, 0);
    return nullptr;
}

int CRepPausePlay::Decode(unsigned char* message, int length)
{
    // Other message kinds return before the text reader is built, leaving the fields unchanged.
    if (PduByte(message, length, 0) != PDU_CMD_TEXT)
        return 0;
    PduTextReader text(message, length);
    text.ReadInt("TransactionID:", &transactionId);
    text.ReadFaultCode(&result);
    return 0;
}
