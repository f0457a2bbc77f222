// Fuzz target: loading a library file ("OrvanePlaylists.xml" and its two
// siblings, the first byte choosing which) into the library; a file that loads
// must save and load again.
#include "fuzz/FuzzSupport.h"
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

    if (manager.loadLibrary (source, 0))
    {
        manager.saveLibrary (source == "UserPlaylists" ? "all" : source, false);
        if (! manager.loadLibrary (source, 0))
            abort();
    }
    manager.clearLibrary (source, false);
    return 0;
}
