// Fuzz target: the dsf reader of the format list, over bytes in memory.
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    fuzzsupport::readThroughFormat (".dsf", data, size);
    return 0;
}
