/*
 * Formats one of two fixed Ethernet texts, chosen by mode, into a new block without a message
 * header; decoding ignores its input and returns 0.
 */
#include "protocol/messages/CEthernetConfig.h"

#include <cstdio>
#include <cstdlib>

#include "protocol/PduBytes.h"

unsigned char* CEthernetConfig::Encode(int* outLength)
{
    PduSetLength(outLength, 0);
    constexpr size_t kBlock = 512;
    auto* block = static_cast<unsigned char*>(std::calloc(kBlock, 1));
    if (!block)
        return nullptr;
    char* text = reinterpret_cast<char*>(block);
    int n = 0;
    if (mode == 1)
        n = std::snprintf(text, kBlock, "%s,%d,%d,%s&&%s", "eth0", 0, 1, kSampleMac, "eth0");
    else
        n = std::snprintf(text, kBlock, "%s::%s::%s::%s::%s::%s::%s::%s", "eth0", "0.0.0.0", "0.0.0.0", "0.0.0.0",
                          kSampleMac, "balcance", "Auto", "Auto");
    // The reported length leaves out the NUL that snprintf writes: the mode 1 text counts as 32
    // bytes of the 512-byte block.
    PduSetLength(outLength, n);
    return block;
}

int CEthernetConfig::Decode(unsigned char*, int) { return 0; }
