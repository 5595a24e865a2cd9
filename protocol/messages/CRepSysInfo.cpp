/*
 * Builds the reply from the caller's body or, for one info type, from a function list that this
 * object owns. That list is made on first use and kept for later calls, while the returned block
 * is separate from it. Decode points body into the message.
 */
#include "protocol/messages/CRepSysInfo.h"

#include <cstring>

#include "protocol/messages/CRepFuncList.h"
#include "protocol/PduBytes.h"

unsigned char* CRepSysInfo::Encode(int* outLength)
{
    PduSetLength(outLength, 0);
    const unsigned char* sent = body;
    int sentLength = (body && bodyLength > 0) ? bodyLength : 0;
    // The caller's body and bodyLength are ignored here: the 21-character list gives a 53-byte
    // message.
    if (infoType == kFunctionListType) {
        if (!functionList_) {
            CRepFuncList list;
            int listLength = 0;
            // The block comes from calloc, which is why FreeDeleter uses free. After a failure the
            // pointer is still null, so the next Encode tries again.
            functionList_.reset(list.Encode(&listLength));
            if (!functionList_)
                return nullptr;
            functionListLength_ = listLength;
        }
        sent = functionList_.get();
        sentLength = functionListLength_;
    }
    unsigned char* block = PduAlloc(PDU_CMD_SYSINFO_REPLY, size_t(sentLength), 1);
    if (!block)
        return nullptr;
    block[3] = 0x58;
    block[PduHeader::kParamOffset] = uint8_t(infoType);
    block[16] = uint8_t(status);
    block[18] = uint8_t(value);
    if (sentLength > 0)
        std::memcpy(block + PduHeader::kSize, sent, size_t(sentLength));
    PduSetLength(outLength, PduHeader::kSize + sentLength);
    return block;
}

int CRepSysInfo::Decode(unsigned char* message, int length)
{
    infoType = PduByte(message, length, PduHeader::kParamOffset);
    status = PduByte(message, length, 16);
    value = PduByte(message, length, 18);
    if (length > PduHeader::kSize) {
        body = message + PduHeader::kSize;
        bodyLength = length - PduHeader::kSize;
    }
    return 0;
}
