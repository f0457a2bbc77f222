// Fuzz target: reading an artwork index ("OrvaneArtwork.xml" or
// "OrvaneTidalArtwork.xml", the first byte choosing which) into the artwork
// cache. What was read must save, and saving what that save reads back must
// write the same file again.
#include "fuzz/FuzzSupport.h"
#include "library/OFPArtworkManager.h"

namespace
{
juce::MemoryBlock saved (OFPArtworkManager& manager, const juce::String& set)
{
    manager.saveArtworkIndex (set);
    juce::MemoryBlock bytes;
    if (! OFPArtworkManager::getArtworkIndexFile (set).loadFileAsData (bytes))
        abort();
    return bytes;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    fuzzsupport::initialiseOnce();
    if (size == 0)
        return 0;
    const juce::String set (data[0] % 2 == 0 ? "local" : "tidal");
    const auto file = OFPArtworkManager::getArtworkIndexFile (set);
    if (! file.replaceWithData (data + 1, size - 1))
        abort();

    OFPArtworkManager first;
    if (! first.loadArtworkIndex (set))
        return 0;
    // Lookups with a title never fetch an image.
    first.findArtwork (1, "title", "artist", "album");
    first.findArtworkByUrl ("https://example.invalid/cover.jpg");
    first.findArtworkByTidalId ("12345");

    const auto once = saved (first, set);
    OFPArtworkManager second;
    if (! second.loadArtworkIndex (set))
        abort();
    if (saved (second, set) != once)
        abort();
    return 0;
}
