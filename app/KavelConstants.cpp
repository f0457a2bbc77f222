// Values of the constants shared by the whole program.
#include "app/KavelConstants.h"

namespace
{
// Index rows run from -1 to 2^32 - 1, held as a 64-bit value.
const juce::var kMaxIndex ((juce::int64) 4294967295LL);
const juce::var kFlagMax ((juce::int64) 1);
} // namespace

const std::array<const char*, kNumLibrarySources> kLibrarySourceNames { "local", "tidal", "lyvo", "qobuz" };

const char* getLibrarySourceName (int source) noexcept
{
    return source >= 0 && source < kNumLibrarySources ? kLibrarySourceNames[(size_t) source] : "";
}

const std::array<ParamDefinition, kNumTrackListParams> kTrackListParams { {
    { kSelectedTrack, "Selected Track", "Selected Track", -1, -1, kMaxIndex },
    { kPlayingTrack, "Playing Track", "Playing Track", -1, -1, kMaxIndex },
    { kSelectedTrackFromProcessBlock, "Selected Track from processBlock", "Selected Track from processBlock", 0, 0, kFlagMax },
    { kSelectedTrackPlayNow, "Selected Track play now", "Selected Track play now", 0, 0, kFlagMax },
} };

const std::array<ParamDefinition, 1> kPlaylistCollectionParams { {
    { 0, "Selected Playlist", "Selected Playlist", -1, -1, kMaxIndex },
} };

const std::array<ParamDefinition, kNumPlaylistManagerParams> kPlaylistManagerParams { {
    { kDoneScanning, "Done Scanning", "Done Scanning", 0, 0, kFlagMax },
    { kRemoteCalling, "Remote Calling", "Remote Calling", 0, 0, kFlagMax },
} };
