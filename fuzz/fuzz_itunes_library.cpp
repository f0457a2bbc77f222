// Fuzz target: an iTunes library file (an XML property list written outside this
// program) read by the import; every collected location decodes again.
#include "fuzz/FuzzSupport.h"
#include "library/COFPTrackScannerITunes2.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    fuzzsupport::initialiseOnce();
    ITunesLibraryContents contents;
    juce::String error;

    if (COFPTrackScannerITunes2::parseLibraryBytes (data, size, "fuzz.xml", contents, error))
    {
        for (const auto& track : contents.tracks)
            if (track.location.isEmpty())
                abort();
    }
    else if (error.isEmpty())
    {
        abort();
    }

    if (juce::CharPointer_UTF8::isValidString (reinterpret_cast<const char*> (data), (int) size))
        COFPTrackScannerITunes2::decodeLocation (juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size));
    return 0;
}
