/*
 * Allocates a zeroed body and reports its length only on success, so a failed allocation returns
 * null with length 0.
 */
#include "protocol/messages/CNetConfig.h"

#include <cstdlib>

#include "protocol/PduBytes.h"

unsigned char* CNetConfig::Encode(int* outLength)
{
    PduSetLength(outLength, 0);
    auto* block = static_cast<unsigned char*>(std::calloc(kBodySize, 1));
    if (block)
        PduSetLength(outLength, kBodySize);
    return block;
}

int CNetConfig::Decode(unsigned char*, int) { return 0; }
