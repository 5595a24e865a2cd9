// libFuzzer target over COperation::Parse and the reply decoders.
#include <cstddef>
#include <cstdint>

#include "ProtocolFuzzEntry.h"
#include "tools/DebugOutput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        SetDebugCapture([](const std::string&) {}); // the media-capability line per input
        return true;
    }();
    (void)quiet;
    ProtocolFuzzOne(data, size);
    return 0;
}
