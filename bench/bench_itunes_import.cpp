// iTunes import speed: reading and collecting a generated library file of 100,000
// tracks and 1,000 playlists (as iTunes lays it out; the files need not exist),
// against parsing the same file with juce::XmlDocument alone, and the memory the
// collected entries take at their peak. Then the memory an import leaves behind:
// 50,000 tracks of real (linked) files imported into a library, the same library
// file imported again, and imported once more over the library loaded from its
// saved file.
#include "audio/AudioFormatList.h"
#include "library/COFPTrackScannerITunes2.h"
#include "library/OFPPlaylistManager.h"
#include "tests/library/ITunesPlist.h"

#include "bench/BenchMemory.h"
#include "platform/Allocator.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <malloc.h>
#include <unistd.h>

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

constexpr int importedTracks = 50000;

// A home folder with 50,000 music files (links to one short WAV file, 20 to an
// album folder) and an iTunes library file naming them, with 50 playlists.
struct ImportFixture
{
    juce::File root = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("orvane-bench-itunes-" + juce::Uuid().toString());
    juce::File libraryFile = root.getChildFile ("iTunes Music Library.xml");
    bool ok = false;

    ImportFixture()
    {
        ::setenv ("HOME", root.getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_CONFIG_HOME", root.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_DATA_HOME", root.getChildFile (".local/share").getFullPathName().toRawUTF8(), 1);

        if (getAudioFormatManager().getNumKnownFormats() == 0)
            registerAudioFormats();

        const auto source = root.getChildFile ("source.wav");
        root.createDirectory();
        {
            juce::AudioBuffer<float> buffer (2, 4410);
            buffer.clear();
            std::unique_ptr<juce::AudioFormatWriter> writer (
                juce::WavAudioFormat().createWriterFor (source.createOutputStream().release(), 44100, 2, 16, {}, 0));

            if (writer == nullptr || ! writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()))
                return;
        }

        using namespace ITunesPlist;
        std::vector<PlistTrack> tracks;

        for (int i = 1; i <= importedTracks; ++i)
        {
            // Fixed-width numbers: no album's name holds another's.
            const auto artist = "Artist " + juce::String (i / 200).paddedLeft ('0', 5), album = "Album " + juce::String (i / 20).paddedLeft ('0', 5);
            const auto file = root.getChildFile ("Music").getChildFile (artist).getChildFile (album).getChildFile (juce::String (i % 20) + " Song.wav");
            file.getParentDirectory().createDirectory();

            if (::link (source.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()) != 0)
                return;

            tracks.push_back ({ i, fileAddress (file.getFullPathName()), "Song " + juce::String (i), artist, album, "WAV audio file", 100, 44100 });
        }

        std::vector<PlistPlaylist> playlists;

        for (int p = 0; p < 50; ++p)
        {
            PlistPlaylist playlist { "Playlist " + juce::String (p), {} };

            for (int t = 0; t < 25; ++t)
                playlist.ids.push_back (1 + (p * 97 + t * 13) % importedTracks);

            playlists.push_back (std::move (playlist));
        }

        ok = libraryFile.replaceWithText (makePlist (tracks, playlists));
    }

    ~ImportFixture() { root.deleteRecursively(); }
};

// Runs the message loop until the library is quiet: the import's end delivered
// and the save it starts written.
void settle (OFPPlaylistManager& manager)
{
    const auto deadline = juce::Time::getMillisecondCounter() + 30u * 60u * 1000u;

    do
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    while ((manager.isBusy() || manager.isITunesImportRunning()) && juce::Time::getMillisecondCounter() < deadline);
}

// Imports the library file as the program does once the user has chosen it: read
// on this (the message) thread, imported on the import's own thread; then waits
// for the import's end and its save.
void importOnce (OFPPlaylistManager& manager, const juce::File& libraryFile)
{
    manager.importITunesLibrary (libraryFile);
    settle (manager);
}

struct Memory
{
    long resident = 0, heap = 0;
    static Memory now() { return { residentKilobytes(), heapInUseKilobytes() }; }
    Memory operator- (const Memory& other) const { return { resident - other.resident, heap - other.heap }; }
};

void report (benchmark::State& state, const std::string& name, const Memory& memory)
{
    state.counters[name + "_mb"] = (double) memory.resident / 1024.0;
    state.counters[name + "_heap_mb"] = (double) memory.heap / 1024.0;
}

// The memory an import leaves, against the memory of the same library loaded
// from its file: one import of the library file and a second import of it
// (nothing new), each above the memory before the first; then, in a new
// library, the saved library loaded and the file imported once more (what a
// user's import of a file already imported leaves above the library it made).
// "_mb" is resident memory, "_heap_mb" the allocator's blocks in use.
void BM_MemoryAfterImport (benchmark::State& state)
{
    ImportFixture fixture;

    if (! fixture.ok)
    {
        state.SkipWithError ("the music files or the library file could not be made");
        return;
    }

    Memory before, afterFirst, afterSecond, beforeLoad, loaded, importedOnLoaded;
    int tracks = 0, tracksLoaded = 0;

    // What making the fixture freed goes back first.
    malloc_trim (0);

    for (auto _ : state)
    {
        {
            OFPPlaylistManager manager;
            before = Memory::now();
            importOnce (manager, fixture.libraryFile);
            afterFirst = Memory::now();
            importOnce (manager, fixture.libraryFile);
            afterSecond = Memory::now();

            const juce::ScopedLock lock (manager.getLibraryLock());
            tracks = manager.getLocalTracks()->getNumTracks();
        }

        malloc_trim (0);
        OFPPlaylistManager manager;
        beforeLoad = Memory::now();
        manager.loadLibrary ("local", -1);
        manager.loadLibrary ("UserPlaylists", -1);
        manager.waitForLoadMemoryRelease();
        settle (manager);
        loaded = Memory::now();

        {
            const juce::ScopedLock lock (manager.getLibraryLock());
            tracksLoaded = manager.getLocalTracks()->getNumTracks();
        }

        importOnce (manager, fixture.libraryFile);
        importedOnLoaded = Memory::now();
    }

    if (tracks != importedTracks || tracksLoaded != importedTracks)
        state.SkipWithError ("the import or the load did not bring every track");

    state.counters["tracks"] = tracks;
    report (state, "after_first", afterFirst - before);
    report (state, "second_growth", afterSecond - afterFirst);
    report (state, "loaded", loaded - beforeLoad);
    report (state, "import_over_loaded", importedOnLoaded - loaded);
}

BENCHMARK (BM_ParseAndCollect)->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (BM_XmlDocumentAlone)->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (BM_MemoryAfterImport)->Unit (benchmark::kMillisecond)->Iterations (1);
} // namespace

int main (int argc, char** argv)
{
    // As the program sets its allocator up.
    Allocator::giveBackFreedMemory();
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
