// Fuzz target: the track-list reader ("KavelTrackList" text, as the library files
// hold it); whatever it accepts must write back and read again.
#include "engine/CTrackList.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    fuzzsupport::initialiseOnce();
    CTrackList list;
    if (! list.readXml (fuzzsupport::textOf (data, size)))
        return 0;
    juce::String written;
    if (! list.writeXml (written))
        abort();
    CTrackList again;
    if (! again.readXml (written) || again.getNumTracks() != list.getNumTracks())
        abort();
    return 0;
}
