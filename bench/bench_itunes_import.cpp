// iTunes import speed: reading and collecting a generated library file of 100,000
// tracks and 1,000 playlists (as iTunes lays it out; the files need not exist),
// against parsing the same file with juce::XmlDocument alone, and the memory the
// collected entries take at their peak.
#include "library/COFPTrackScannerITunes2.h"
#include "tests/library/ITunesPlist.h"

#include "bench/BenchMemory.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

namespace
{
constexpr int numTracks = 100000;
constexpr int numPlaylists = 1000;
constexpr int tracksPerPlaylist = 25;


const juce::String& libraryText()
{
    static const juce::String text = [] {
        using namespace ITunesPlist;
        std::vector<PlistTrack> tracks;
        tracks.reserve (numTracks);

        for (int i = 1; i <= numTracks; ++i)
            tracks.push_back ({ i, fileAddress ("/home/user/Music/iTunes Media/Artist " + juce::String (i / 200) + "/Album "
                                                + juce::String (i / 20) + "/" + juce::String (i % 20) + " Song.flac"),
                                "Song " + juce::String (i), "Artist " + juce::String (i / 200), "Album " + juce::String (i / 20),
                                "FLAC audio file", 245123 + i, 44100 });

        std::vector<PlistPlaylist> playlists;

        for (int p = 0; p < numPlaylists; ++p)
        {
            PlistPlaylist playlist { "Playlist " + juce::String (p), {} };

            for (int t = 0; t < tracksPerPlaylist; ++t)
                playlist.ids.push_back (1 + (p * 97 + t * 13) % numTracks);

            playlists.push_back (std::move (playlist));
        }

        return makePlist (tracks, playlists);
    }();
    return text;
}

void BM_ParseAndCollect (benchmark::State& state)
{
    const auto& text = libraryText();
    long peakDelta = 0;

    for (auto _ : state)
    {
        const auto before = residentKilobytes();
        ITunesLibraryContents contents;
        juce::String error;
        benchmark::DoNotOptimize (COFPTrackScannerITunes2::parseLibrary (text, "library.xml", contents, error));
        peakDelta = std::max (peakDelta, residentKilobytes() - before);

        if (contents.tracks.size() != (size_t) numTracks || contents.playlists.size() != (size_t) numPlaylists)
            state.SkipWithError ("the library was not read whole");
    }

    state.counters["file_mb"] = (double) text.getNumBytesAsUTF8() / 1.0e6;
    state.counters["peak_rss_mb"] = (double) peakDelta / 1024.0;
}

// The limit: the framework's parser alone on the same text.
void BM_XmlDocumentAlone (benchmark::State& state)
{
    const auto& text = libraryText();

    for (auto _ : state)
    {
        juce::XmlDocument document (text);
        benchmark::DoNotOptimize (document.getDocumentElement());
    }
}

BENCHMARK (BM_ParseAndCollect)->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (BM_XmlDocumentAlone)->Unit (benchmark::kMillisecond)->MinTime (2.0);
} // namespace

BENCHMARK_MAIN();
