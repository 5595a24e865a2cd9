// libFuzzer target over the XML reader and both configuration readers and the writer.
#include <cstddef>
#include <cstdint>

#include "ConfigFuzzEntry.h"
#include "tools/DebugOutput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        SetDebugCapture([](const std::string&) {}); // the unknown-element line per input
        return true;
    }();
    (void)quiet;
    ConfigFuzzOne(data, size);
    return 0;
}
