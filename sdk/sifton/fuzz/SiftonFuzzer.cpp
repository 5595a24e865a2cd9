// libFuzzer target over the recorded-file indexer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/SiftonFuzzEntry.h"
#include "tools/DebugOutput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        SetDebugCapture([](const std::string&) {}); // a line per run of garbage
        return true;
    }();
    (void)quiet;
    if (!SiftonFuzzOne(data, size))
        std::abort();
    return 0;
}
