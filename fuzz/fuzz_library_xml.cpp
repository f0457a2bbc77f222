// Fuzz target: loading a library file ("OrvanePlaylists.xml" and its two
// siblings, the first byte choosing which) into the library; a file that loads
// must save and load again. The file read whole and read in runs of a few bytes
// must give the same tree, or both be refused.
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
        const LibraryParsePlan whole { size_t (1) << 40, 1, 2 }, runs { 7, 1, 2 };
        LibraryTextFile::Utf8Text first, second;
        juce::String error;

        if (LibraryTextFile::readUtf8 (file, first, error) && LibraryTextFile::readUtf8 (file, second, error))
        {
            LibraryDocument a, b;
            const auto aLoaded = a.parse (std::move (first), "a", error, &whole);
            const auto bLoaded = b.parse (std::move (second), "b", error, &runs);

            if (aLoaded != bLoaded
                || (aLoaded && LibraryDocument::describeForTesting (a.getDocumentElement()) != LibraryDocument::describeForTesting (b.getDocumentElement())))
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
