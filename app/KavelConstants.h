// Constants shared by the whole program: source and quality names, the event
// channel parameter tables of track lists and the library, and a tag name.
#pragma once

#include "engine/ParamDefinition.h"

#include <array>

// The program's version, as the application and the options reply give it.
inline constexpr const char* kApplicationVersion = "4.3.510";

// Where a library item comes from; indexes kLibrarySourceNames.
enum LibrarySource
{
    kSourceLocal = 0,
    kSourceTidal = 1,
    kSourceLyvo = 2,
    kSourceQobuz = 3
};

inline constexpr int kNumLibrarySources = 4;
extern const std::array<const char*, kNumLibrarySources> kLibrarySourceNames; // "local", "tidal", "lyvo", "qobuz"

// Source word of a source number; sources outside 0..3 give "".
const char* getLibrarySourceName (int source) noexcept;

// Stream-quality names of the two streaming services.
namespace SoundQuality
{
inline constexpr const char* kLow = "LOW";
inline constexpr const char* kHigh = "HIGH";
inline constexpr const char* kLossless = "LOSSLESS";
inline constexpr const char* kHiRes = "HI_RES";
inline constexpr const char* kHiRes192 = "HI_RES_192"; // Qobuz format 27
inline constexpr const char* kHiRes96 = "HI_RES_96";   // Qobuz format 7
inline constexpr const char* kCD441 = "CD_441";        // Qobuz format 6
inline constexpr const char* kMP3320 = "MP3_320";      // Qobuz format 5
} // namespace SoundQuality

// The tag property that fills a track's album artist.
inline constexpr const char* kAlbumArtistTag = "ALBUMARTIST";

// Track-list parameters: "Selected Track", "Playing Track",
// "Selected Track from processBlock", "Selected Track play now".
enum TrackListParam
{
    kSelectedTrack = 0,
    kPlayingTrack,
    kSelectedTrackFromProcessBlock,
    kSelectedTrackPlayNow,
    kNumTrackListParams
};
extern const std::array<ParamDefinition, kNumTrackListParams> kTrackListParams;

// Playlist-collection parameter "Selected Playlist".
extern const std::array<ParamDefinition, 1> kPlaylistCollectionParams;

// Playlist-manager parameters "Done Scanning" and "Remote Calling".
enum PlaylistManagerParam
{
    kDoneScanning = 0,
    kRemoteCalling,
    kNumPlaylistManagerParams
};
extern const std::array<ParamDefinition, kNumPlaylistManagerParams> kPlaylistManagerParams;

// Parameter tables of the processors of the playback chain: the file player (18
// rows), the equaliser (24) and the output stage (12). Ids equal row positions.
inline constexpr int kNumFilePlayerParams = 18;
inline constexpr int kNumEqualizerParams = 24;
inline constexpr int kNumMeterParams = 12;
extern const std::array<ParamDefinition, kNumFilePlayerParams> kFilePlayerParams;
extern const std::array<ParamDefinition, kNumEqualizerParams> kEqualizerParams;
extern const std::array<ParamDefinition, kNumMeterParams> kMeterParams;

// The room-correction ("KavelZPH") and headphone ("KavelVYKE") processors' 11
// rows: a bypass switch, four filter slots (a file path and a gain in dB each),
// the selected slot and value 10, which the room-correction panel raises to 1
// when its gain slider moves. Ids equal row positions.
enum FilterSlotParam
{
    kSlotParamBypass = 0,
    kSlotParamFirstName = 1, // 1..4: "Filter1Name".."Filter4Name"
    kSlotParamFirstGain = 5, // 5..8: "Filter1Gain".."Filter4Gain"
    kSlotParamPreset = 9,    // the selected slot, 0..3
    kSlotParamSliderMoved = 10,
    kNumFilterSlotParams = 11
};
inline constexpr int kNumFilterSlots = 4;
extern const std::array<ParamDefinition, kNumFilterSlotParams> kZPHParams;
extern const std::array<ParamDefinition, kNumFilterSlotParams> kVYKEParams;
