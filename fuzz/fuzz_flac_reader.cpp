// Fuzz target: the flac reader of the format list, over bytes in memory.
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    fuzzsupport::readThroughFormat (".flac", data, size);
    return 0;
}
