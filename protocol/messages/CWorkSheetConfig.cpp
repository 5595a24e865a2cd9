/*
 * Hands out a zeroed body of fixed size with no message header, or null and length 0 when
 * allocation fails.
 */
#include "protocol/messages/CWorkSheetConfig.h"

#include <cstdlib>

#include "protocol/PduBytes.h"

unsigned char* CWorkSheetConfig::Encode(int* outLength)
{
    PduSetLength(outLength, 0);
    auto* block = static_cast<unsigned char*>(std::calloc(kBodySize, 1));
    if (block)
        PduSetLength(outLength, kBodySize);
    return block;
}

int CWorkSheetConfig::Decode(unsigned char*, int) { return 0; }
