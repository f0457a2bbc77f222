// Library file speed: saving and loading a generated library of 100,000 tracks in
// 5,000 albums, against parsing the same document with juce::XmlDocument alone
// (the parse limit), and the memory the loaded tree takes per track.
#include "engine/TrackXmlText.h"
#include "library/LibraryTextFile.h"
#include "library/OFPPlaylistManager.h"

#include "bench/BenchMemory.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace
{
constexpr int numAlbums = 5000;
constexpr int tracksPerAlbum = 20;


struct Fixture
{
    juce::File home = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("orvane-bench-library-" + juce::Uuid().toString());
    juce::int64 fileBytes = 0;

    Fixture()
    {
        home.createDirectory();
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);

        OFPPlaylistManager manager;
        populate (manager);
        manager.saveLocalLibrary();
        fileBytes = OFPPlaylistManager::getLibraryFile ("local").getSize();
    }

    ~Fixture() { home.deleteRecursively(); }

    static void populate (OFPPlaylistManager& manager)
    {
        auto* music = manager.findOrCreateCollection (nullptr, "Local Music", kKindLocalMusic);
        auto* artists = manager.findOrCreateCollection (music, "Local Artists", kKindLocalArtists);
        auto* tracks = music->findOrCreateTrackList ("Local Tracks", kKindLocalTracks);

        for (int a = 0; a < numAlbums; ++a)
        {
            auto* artist = manager.findOrCreateCollection (artists, "Artist " + juce::String (a / 4), 0);
            auto* album = artist->findOrCreateTrackList ("Album " + juce::String (a), 0);

            for (int t = 0; t < tracksPerAlbum; ++t)
            {
                CTrack::Ptr track (new CTrack());
                track->setFile ("./Music/Artist " + juce::String (a / 4) + "/Album " + juce::String (a) + "/" + juce::String (t) + " Song.flac");
                track->setTitle ("Song " + juce::String (t) + " of album " + juce::String (a));
                track->setArtist (artist->Name);
                track->setAlbumArtist (artist->Name);
                track->setAlbum (album->getName());
                track->setGenre ("Rock & Roll");
                track->setYear ("2019");
                track->TrackIndex = t + 1;
                track->m_duration = 240;
                track->m_sampleRate = 96000;
                track->m_bitDepth = 24;
                album->addTrack (track);

                if (t == 0)
                    tracks->addTrack (CTrack::createCopy (track.get()));
            }
        }
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void reportThroughput (benchmark::State& state)
{
    const auto bytes = (double) fixture().fileBytes;
    state.SetBytesProcessed ((int64_t) bytes * state.iterations());
    state.counters["file_MB"] = bytes / 1.0e6;
}

void BM_ParseWithXmlDocumentOnly (benchmark::State& state)
{
    for (auto _ : state)
    {
        juce::String text;
        LibraryTextFile::read (OFPPlaylistManager::getLibraryFile ("local"), text);
        auto document = TrackXmlText::parseDocument (text);
        benchmark::DoNotOptimize (document.get());
    }

    reportThroughput (state);
}

void BM_LoadLibrary (benchmark::State& state)
{
    long peakDelta = 0;

    for (auto _ : state)
    {
        const auto before = residentKilobytes();
        OFPPlaylistManager manager;
        manager.loadLibrary ("local", -1);
        peakDelta = std::max (peakDelta, residentKilobytes() - before);
        state.PauseTiming();
        manager.deleteAllCollections();
        state.ResumeTiming();
    }

    reportThroughput (state);
    state.counters["tree_bytes_per_track"] = (double) peakDelta * 1024.0 / (numAlbums * (tracksPerAlbum + 1));
}

void BM_SaveLibrary (benchmark::State& state)
{
    OFPPlaylistManager manager;
    manager.loadLibrary ("local", -1);

    for (auto _ : state)
        manager.saveLocalLibrary();

    reportThroughput (state);
}

BENCHMARK (BM_ParseWithXmlDocumentOnly)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (3);
BENCHMARK (BM_LoadLibrary)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (3);
BENCHMARK (BM_SaveLibrary)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (3);
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    ::benchmark::Initialize (&argc, argv);
    fixture();
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    return 0;
}
