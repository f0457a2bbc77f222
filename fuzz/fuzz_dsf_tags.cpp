// Fuzz target: the DSF tag reader (header, ID3v2 tag at the header's offset,
// properties) over a file in memory, as the folder scanner reads it.
#include "audio/tags/DSFFile.h"

#include <taglib/tbytevectorstream.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    TagLib::ByteVectorStream stream (TagLib::ByteVector (reinterpret_cast<const char*> (data), (unsigned int) size));
    DSFFile file (&stream, true, TagLib::AudioProperties::Average);
    const auto properties = file.properties();
    for (const auto& entry : properties)
        (void) entry.second.toString().size();
    if (auto* audio = file.audioProperties())
        (void) (audio->lengthInMilliseconds() + audio->sampleRate() + audio->channels());
    return 0;
}
