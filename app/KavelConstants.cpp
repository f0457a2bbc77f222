// Values of the constants shared by the whole program.
#include "app/KavelConstants.h"

namespace
{
// Index rows run from -1 to 2^32 - 1, held as a 64-bit value.
const juce::var kMaxIndex ((juce::int64) 4294967295LL);
// Upper bound of the 0/1 flags in the track-list and playlist-manager tables; the tables further
// down write a plain int 1 instead. This value and kMaxIndex must stay above the tables: objects
// in one source file are initialised in the order they are defined, so a table placed earlier
// would read them before they are constructed.
const juce::var kFlagMax ((juce::int64) 1);
} // namespace

// The position in this array is the source number: 0 is "local", 1 "tidal", 2 "lyvo" and 3
// "qobuz". Reordering the names changes what every number maps to. Raising kNumLibrarySources
// without adding a name here still compiles, but leaves a null pointer at the end, which
// getLibrarySourceName would then return.
const std::array<const char*, kNumLibrarySources> kLibrarySourceNames { "local", "tidal", "lyvo", "qobuz" };

// Turns a source number into its name, and any number outside the table into an empty string: 2
// gives "lyvo", -1 gives "".
const char* getLibrarySourceName (int source) noexcept
{
    // Both bounds are tested before the cast, since -1 as a size_t would become a huge index and
    // operator[] does not check its argument.
    return source >= 0 && source < kNumLibrarySources ? kLibrarySourceNames[(size_t) source] : "";
}

// The columns are id, name, label, default, minimum and maximum. Ids here and in
// kPlaylistManagerParams come from named constants; the other tables write them as numbers equal
// to the row's position, so a row inserted in the middle of one of those means renumbering the
// rows after it.
const std::array<ParamDefinition, kNumTrackListParams> kTrackListParams { {
    { kSelectedTrack, "Selected Track", "Selected Track", -1, -1, kMaxIndex },
    { kPlayingTrack, "Playing Track", "Playing Track", -1, -1, kMaxIndex },
    { kSelectedTrackFromProcessBlock, "Selected Track from processBlock", "Selected Track from processBlock", 0, 0, kFlagMax },
    { kSelectedTrackPlayNow, "Selected Track play now", "Selected Track play now", 0, 0, kFlagMax },
} };

// The size is a literal 1, so a second row needs the array type changed here and wherever the
// table is declared. The range needs 64 bits: cut to 32, the maximum 4294967295 has the same bit
// pattern as -1, the default.
const std::array<ParamDefinition, 1> kPlaylistCollectionParams { {
    { 0, "Selected Playlist", "Selected Playlist", -1, -1, kMaxIndex },
} };

// Both flags start at 0. Default and minimum are int values while the maximum is a 64-bit one, so
// a comparison of juce::var values that also demands equal types would treat an int 1 as different
// from the maximum.
const std::array<ParamDefinition, kNumPlaylistManagerParams> kPlaylistManagerParams { {
    { kDoneScanning, "Done Scanning", "Done Scanning", 0, 0, kFlagMax },
    { kRemoteCalling, "Remote Calling", "Remote Calling", 0, 0, kFlagMax },
} };

// Rows 10 to 16 have no names; "Precent Loaded" is the label as the player has
// always shown it.
const std::array<ParamDefinition, kNumFilePlayerParams> kFilePlayerParams { {
    { 0, "Mute", "Mute", 0, 0, 1 },
    { 1, "Play State", "Play State", 0, 0, 6 },
    { 2, "Sample Position", "Sample Position", 0, 0, kMaxIndex },
    { 3, "Start Sample Position", "Start Sample Position", 0, 0, kMaxIndex },
    { 4, "Track Length", "Track Length", 0, 0, kMaxIndex },
    { 5, "Current File", "Current File", -1, -1, kMaxIndex },
    { 6, "Percent Loaded", "Precent Loaded", 0, 0, 100 },
    { 7, "Total Tracks", "Total Tracks", 0, 0, kMaxIndex },
    { 8, "Repeat Mode", "Repeat Mode", 0, 0, 3 },
    { 9, "Shuffle Mode", "Shuffle Mode", 0, 0, 1 },
    { 10, "", "", 44100.0, 44100.0, 768000.0 },
    { 11, "", "", 0, 0, 1 },
    { 12, "", "", 0, 0, 1 },
    { 13, "", "", 0, 0, 1 },
    { 14, "", "", 0, -6, 6 },
    { 15, "", "", 0, 0, 1 },
    { 16, "", "", 0, 0, 1 },
    { 17, "Current uuid", "Current uuid", juce::String(), juce::String(), juce::String() },
} };

// Band n (1 to 4) uses ids 5(n-1)+1 to 5(n-1)+5. Values with a decimal point are
// doubles, the others ints.
const std::array<ParamDefinition, kNumEqualizerParams> kEqualizerParams { {
    { 0, "Mute", "Mute", 0, 0, 1 },
    { 1, "Order1", "Order 1", 1.0, 1, 4 },
    { 2, "Freq1", "Frequency Band 1", 20.0, 15.0, 22025.0 },
    { 3, "Boost1", "Boost Band 1", 0.0, -6.0, 6.0 },
    { 4, "Q1", "Q Band 1", 1.0, 0.5, 100.0 },
    { 5, "Filter1", "Filter Band 1", 1, 0, 14 },
    { 6, "Order2", "Order 2", 1.0, 1, 4 },
    { 7, "Freq2", "Frequency Band 2", 1440.0, 15.0, 22025.0 },
    { 8, "Boost2", "Boost Band 2", 0.0, -6.0, 6.0 },
    { 9, "Q2", "Q Band 2", 1.0, 0.5, 100.0 },
    { 10, "Filter2", "Filter Band 2", 1, 0, 14 },
    { 11, "Order3", "Order 3", 1.0, 1, 4 },
    { 12, "Freq3", "Frequency Band 3", 4080.0, 15.0, 22025.0 },
    { 13, "Boost3", "Boost Band 3", 0.0, -6.0, 6.0 },
    { 14, "Q3", "Q Band 3", 1.0, 0.5, 100.0 },
    { 15, "Filter3", "Filter Band 3", 1, 0, 14 },
    { 16, "Order4", "Order 4", 1.0, 1, 4 },
    { 17, "Freq4", "Frequency Band 4", 12250.0, 15.0, 22025.0 },
    { 18, "Boost4", "Boost Band 4", 0.0, -6.0, 6.0 },
    { 19, "Q4", "Q Band 4", 1.0, 0.5, 100.0 },
    { 20, "Filter4", "Filter Band 4", 1, 0, 14 },
    { 21, "Preset", "Preset", -1, 0, 65535 },
    { 22, "Bypass", "Bypass", 1, 0, 1 },
    { 23, "PresetUpdate", "PresetUpdate", 0, 0, 1 },
} };

// The output stage's name and label are the same text.
const std::array<ParamDefinition, kNumMeterParams> kMeterParams { {
    { 0, "Gain", "Gain", 0.0, -144.0, 0.0 },
    { 1, "Gain Bypass", "Gain Bypass", 0, 0, 1 },
    { 2, "Mode", "Mode", 0, 0, 3 },
    { 3, "Dither Enable", "Dither Enable", 1, 0, 1 },
    { 4, "Dither Type", "Dither Type", 4.0, 0, 5 },
    { 5, "Dither Filter", "Dither Filter", 0.0, 0, 20000 },
    { 6, "Dither Frequency", "Dither Frequency", 9000.0, 0, 20000 },
    { 7, "Dither Release", "Dither Release", 2.0, 0, 10 },
    { 8, "Bit Depth", "Bit Depth", 24, 16, 32 },
    { 9, "Max Gain", "Max Gain", 6, -24, 12 },
    { 10, "Meter 1", "Meter 1", 0.0, -144.0, 0.0 },
    { 11, "Meter 2", "Meter 2", 0.0, -144.0, 0.0 },
} };

// The two filter-slot tables differ only in the names' default and in the
// maximum of "Preset" and value 10; name and label are the same text.
const std::array<ParamDefinition, kNumFilterSlotParams> kZPHParams { {
    { 0, "Bypass", "Bypass", 1, 0, 1 },
    { 1, "Filter1Name", "Filter1Name", juce::String ("not set"), juce::String(), juce::String() },
    { 2, "Filter2Name", "Filter2Name", juce::String ("not set"), juce::String(), juce::String() },
    { 3, "Filter3Name", "Filter3Name", juce::String ("not set"), juce::String(), juce::String() },
    { 4, "Filter4Name", "Filter4Name", juce::String ("not set"), juce::String(), juce::String() },
    { 5, "Filter1Gain", "Filter1Gain", 0.0, -20.0, 6.0 },
    { 6, "Filter2Gain", "Filter2Gain", 0.0, -20.0, 6.0 },
    { 7, "Filter3Gain", "Filter3Gain", 0.0, -20.0, 6.0 },
    { 8, "Filter4Gain", "Filter4Gain", 0.0, -20.0, 6.0 },
    { 9, "Preset", "Preset", 0, 1, 4 },
    { 10, "", "", 0, 1, 4 },
} };

// Filter n (1 to 4) has its name at id n and its gain at id n + 4, so filter 3 uses ids 3 and 7.
// The name rows hold strings, and their empty minimum and maximum are no numeric range to clamp
// against. The gains are doubles from -20 to 6. The size constant is shared with kZPHParams, so a
// change to the number of rows has to be made in both tables.
const std::array<ParamDefinition, kNumFilterSlotParams> kVYKEParams { {
    { 0, "Bypass", "Bypass", 1, 0, 1 },
    { 1, "Filter1Name", "Filter1Name", juce::String(), juce::String(), juce::String() },
    { 2, "Filter2Name", "Filter2Name", juce::String(), juce::String(), juce::String() },
    { 3, "Filter3Name", "Filter3Name", juce::String(), juce::String(), juce::String() },
    { 4, "Filter4Name", "Filter4Name", juce::String(), juce::String(), juce::String() },
    { 5, "Filter1Gain", "Filter1Gain", 0.0, -20.0, 6.0 },
    { 6, "Filter2Gain", "Filter2Gain", 0.0, -20.0, 6.0 },
    { 7, "Filter3Gain", "Filter3Gain", 0.0, -20.0, 6.0 },
    { 8, "Filter4Gain", "Filter4Gain", 0.0, -20.0, 6.0 },
    { 9, "Preset", "Preset", 0, 1, 3 },
    { 10, "", "", 0, 1, 3 },
} };
