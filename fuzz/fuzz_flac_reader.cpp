// Fuzz target: the flac reader of the format list, over bytes in memory, read
// whole and then at positions the input chooses.
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    fuzzsupport::readThroughFormat (".flac", data, size, true);
    return 0;
}
