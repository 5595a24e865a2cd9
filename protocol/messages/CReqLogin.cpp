/*
 * Carries a user name and password in one of two layouts, which Decode tells apart only by whether
 * bytes follow the header. It clears both fields, then fills them from the header or from the
 * split body text. Encode picks the layout from bodyForm, and the flag is in byte 27 in both.
 */
#include "protocol/messages/CReqLogin.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "protocol/CStrParse.h"
#include "protocol/PduBytes.h"

// Clearing first pads a short token with zeros. A token of 16 characters or more fills the field
// and leaves no NUL, so readers must bound their scan, as Encode does with strnlen.
static void CopyToken(char* field, const std::string& token)
{
    std::memset(field, 0, CReqLogin::kFieldSize);
    std::memcpy(field, token.data(), std::min(token.size(), size_t(CReqLogin::kFieldSize)));
}

int CReqLogin::Decode(unsigned char* message, int length)
{
    std::memset(userName, 0, sizeof userName);
    std::memset(password, 0, sizeof password);
    flag = PduByte(message, length, 27) ? 1 : 0;
    if (length <= PduHeader::kSize) {
        for (int i = 0; i < 8; ++i) {
            userName[i] = char(PduByte(message, length, 8 + i));
            password[i] = char(PduByte(message, length, 16 + i));
        }
        return 0;
    }
    // A body of 1024 bytes or more is cut to the 1023 that the work buffer holds.
    char work[kWorkBufferSize] = {};
    // The last byte stays zero and ends the text, as Encode sends no NUL; a NUL inside the body
    // ends it earlier.
    std::memcpy(work, message + PduHeader::kSize,
                std::min(size_t(length - PduHeader::kSize), size_t(kWorkBufferSize - 1)));
    CStrParse parse;
    parse.SetDelimiter("&&");
    parse.SetTrim(true);
    // If parsing fails, both fields stay zeroed.
    if (parse.Parse(std::string(work))) {
        CopyToken(userName, parse.GetToken(0));
        CopyToken(password, parse.GetToken(1));
    }
    return 0;
}

unsigned char* CReqLogin::Encode(int* outLength)
{
    PduSetLength(outLength, 0);
    const size_t userLength = strnlen(userName, kFieldSize);
    const size_t passwordLength = strnlen(password, kFieldSize);
    unsigned char* block = nullptr;
    if (bodyForm) {
        // A 5-character name and an 8-character password give 15 body bytes and a length of 47.
        const size_t body = userLength + 2 + passwordLength;
        block = PduAlloc(PDU_CMD_LOGIN, body);
        if (!block)
            return nullptr;
        unsigned char* text = block + PduHeader::kSize;
        std::memcpy(text, userName, userLength);
        std::memcpy(text + userLength, "&&", 2);
        std::memcpy(text + userLength + 2, password, passwordLength);
        PduSetLength(outLength, int(PduHeader::kSize + body));
    } else {
        block = PduAlloc(PDU_CMD_LOGIN, 0);
        if (!block)
            return nullptr;
        // This layout has 8 bytes for each field, so a longer name or password is cut.
        std::memcpy(block + 8, userName, std::min(userLength, size_t(8)));
        std::memcpy(block + 16, password, std::min(passwordLength, size_t(8)));
        PduSetLength(outLength, PduHeader::kSize);
    }
    block[27] = flag ? 1 : 0;
    return block;
}
