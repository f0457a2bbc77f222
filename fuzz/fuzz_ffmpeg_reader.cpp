// Fuzz target: the ffmpeg reader of the format list, over bytes in memory.
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    fuzzsupport::readThroughFormat (".m4a", data, size);
    return 0;
}
