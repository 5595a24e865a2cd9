/*
 * Builds text messages with printf-style formatting behind a 32-byte header, and converts result
 * numbers to fault words and back.
 */
#include "protocol/PduText.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "protocol/PduBytes.h"
#include "protocol/TextTools.h"

unsigned char* BuildTextPdu(uint8_t command, int* outLength, const char* format, ...)
{
    PduSetLength(outLength, 0);
    constexpr size_t kBlock = 256;
    constexpr size_t kRoom = kBlock - PduHeader::kSize;
    auto* block = static_cast<unsigned char*>(std::calloc(kBlock, 1));
    if (!block)
        return nullptr;
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(reinterpret_cast<char*>(block + PduHeader::kSize), kRoom, format, args);
    va_end(args);
    if (n < 0) {
        std::free(block);
        return nullptr;
    }
    // vsnprintf returns the full length without the NUL, so with kRoom at 224 a text of 223
    // characters fits and one of 224 needs the larger block.
    if (size_t(n) >= kRoom) {
        // Client texts with long values: never cut a message short.
        std::free(block);
        block = static_cast<unsigned char*>(std::calloc(PduHeader::kSize + size_t(n) + 1, 1));
        if (!block)
            return nullptr;
        // The first vsnprintf used up args, so it has to be started again.
        va_start(args, format);
        std::vsnprintf(reinterpret_cast<char*>(block + PduHeader::kSize), size_t(n) + 1, format, args);
        va_end(args);
    }
    block[0] = command;
    // The body length leaves out the closing NUL that the block does hold.
    putU32(block + PduHeader::kBodyLengthOffset, uint32_t(n));
    PduSetLength(outLength, PduHeader::kSize + n);
    return block;
}

const char* FaultCodeText(int32_t result)
{
    if (result == 0)
        return "OK";
    if (result == 1)
        return "OK_Restart";
    return "Error";
}

int32_t FaultCodeFromWord(std::string_view word)
{
    if (EqualsNoCase(word, "OK"))
        return 0;
    if (EqualsNoCase(word, "OK_Restart"))
        return 1;
    // "Error" and unknown words both become 2, so a result of 5 sent as text comes back as 2.
    return 2;
}
