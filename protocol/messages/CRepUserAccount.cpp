/*
 * Answers an account query with fixed text picked by type; a type without text still gets a reply,
 * a bare header of 32 bytes.
 */
#include "protocol/messages/CRepUserAccount.h"

#include <cstring>

#include "protocol/PduBytes.h"

const char* CRepUserAccount::AccountText(int32_t type)
{
    switch (type) {
    case 1:
        return "1:Create:Create&&2:Open:Open&&3:Read:Read&&4:Write:Write&&5:Close:Close";
    case 5:
        return "1: Admin:1,2,3,4,5: Super&&2:User:1,2,3:Good Job";
    case 9:
        return "1:Pelko:958:2:1,2,3,4,5:Test:1:0";
    default:
        return nullptr;
    }
}

unsigned char* CRepUserAccount::Encode(int* outLength)
{
    PduSetLength(outLength, 0);
    const char* text = AccountText(type);
    // The NUL is counted so that the copy below sends it: the type 9 text has 32 characters, so 33
    // bytes follow the header.
    const size_t sentLength = text ? std::strlen(text) + 1 : 0;
    unsigned char* block = PduAlloc(PDU_CMD_USER_ACCOUNT_REPLY, sentLength);
    if (!block)
        return nullptr;
    block[3] = 0x58;
    block[PduHeader::kParamOffset] = uint8_t(type);
    block[PduHeader::kSubParamOffset] = uint8_t(subByte);
    if (sentLength > 0)
        std::memcpy(block + PduHeader::kSize, text, sentLength);
    PduSetLength(outLength, int(PduHeader::kSize + sentLength));
    return block;
}
