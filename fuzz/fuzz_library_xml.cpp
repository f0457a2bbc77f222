// Fuzz target: loading a library file ("OrvanePlaylists.xml" and its two
// siblings, the first byte choosing which) into the library; a file that loads
// must save and load again. The file read whole, every element parsed, and read
// in runs of a few bytes, equal tracks parsed once, must give the same tree, or
// both be refused with the same error.
#include "fuzz/FuzzSupport.h"
#include "library/LibraryDocument.h"
#include "library/OFPPlaylistManager.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    fuzzsupport::initialiseOnce();
    if (size == 0)
        return 0;
    static auto& manager = *new OFPPlaylistManager();
    const char* sources[] = { "local", "UserPlaylists", "tidal" };
    const juce::String source (sources[data[0] % 3]);
    const auto file = OFPPlaylistManager::getLibraryFile (source);
    file.getParentDirectory().createDirectory();
    if (! file.replaceWithData (data + 1, size - 1))
        abort();

    {
        const LibraryParsePlan whole { size_t (1) << 40, 1, 2, false }, runs { 7, 1, 2, true };
        LibraryTextFile::Utf8Text first, second;
        juce::String error;

        if (LibraryTextFile::readUtf8 (file, first, error) && LibraryTextFile::readUtf8 (file, second, error))
        {
            LibraryDocument a, b;
            juce::String aError, bError;
            const auto aLoaded = a.parse (std::move (first), "f", aError, &whole);
            const auto bLoaded = b.parse (std::move (second), "f", bError, &runs);

            if (aLoaded != bLoaded || aError != bError
                || (aLoaded && a.describeForTesting (a.getDocumentElement()) != b.describeForTesting (b.getDocumentElement())))
                abort();
        }
    }

    if (manager.loadLibrary (source, 0))
    {
        manager.saveLibrary (source == "UserPlaylists" ? "all" : source, false);
        if (! manager.loadLibrary (source, 0))
            abort();
    }
    manager.clearLibrary (source, false);
    return 0;
}
