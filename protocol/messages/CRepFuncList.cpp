#include "protocol/messages/CRepFuncList.h"

#include <cstdio>
#include <cstdlib>

#include "protocol/PduBytes.h"

unsigned char* CRepFuncList::Encode(int* outLength)
{
    PduSetLength(outLength, 0);
    constexpr size_t kBlock = 256;
    auto* block = static_cast<unsigned char*>(std::calloc(kBlock, 1));
    if (!block)
        return nullptr;
    // snprintf returns 21 for this text, so nothing is cut at 256.
    const int n = std::snprintf(reinterpret_cast<char*>(block), kBlock, "%s", kText);
    PduSetLength(outLength, n);
    return block;
}

int CRepFuncList::Decode(unsigned char*, int) { return 0; }
