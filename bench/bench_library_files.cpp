// Library file speed: saving and loading a generated library of 100,000 tracks in
// 5,000 albums, each track in three lists as a folder import files it; parsing
// the same file alone with pugixml (the parser the library uses) and with
// juce::XmlDocument (the parser it used before), and the memory the loaded tree
// takes per track. The closing table gives each figure against
// its goal (load at most 2 s, save at most 2 s, at most 3 KB per track), the
// save beside what the disk allows: the same number of bytes written plainly.
#include "engine/TrackXmlText.h"
#include "library/LibraryDocument.h"
#include "library/LibraryTextFile.h"
#include "library/OFPPlaylistManager.h"

#include "bench/BenchMemory.h"
#include "bench/MedianReporter.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace
{
constexpr int numAlbums = 5000;
constexpr int tracksPerAlbum = 20;
constexpr double numTracks = numAlbums * tracksPerAlbum;

// A home for the library: a temporary one that goes with the fixture, or the one
// named with --library-home=DIR, which stays.
juce::File& libraryHomeOption()
{
    static juce::File home;
    return home;
}

struct Fixture
{
    const bool kept = libraryHomeOption() != juce::File();
    juce::File home = kept ? libraryHomeOption()
                           : juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("orvane-bench-library-" + juce::Uuid().toString());
    juce::int64 fileBytes = 0;

    Fixture()
    {
        home.createDirectory();
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);

        // A kept home that already holds a library is measured as it is.
        if (! kept || ! OFPPlaylistManager::getLibraryFile ("local").existsAsFile())
        {
            OFPPlaylistManager manager;
            populate (manager, home.getChildFile ("Music"));
            manager.saveLocalLibrary();
            manager.saveUserPlaylists();
        }

        fileBytes = OFPPlaylistManager::getLibraryFile ("local").getSize();
    }

    ~Fixture()
    {
        if (! kept)
            home.deleteRecursively();
    }

    // A library as a folder import leaves it: each track in its album under its
    // artist, in "Local Tracks" (by title) and in the album's copy under "Local
    // Albums", the last ones in "Recently Added". Every track's file exists
    // (empty), and each album's cover, as a user's files do.
    static void populate (OFPPlaylistManager& manager, const juce::File& music)
    {
        static const char* genres[] = { "Rock & Roll", "Jazz", "Classical", "Electronic", "Folk" };
        std::vector<CTrack::Ptr> batch;
        juce::MemoryOutputStream coverBytes;
        juce::JPEGImageFormat().writeImageToStream (juce::Image (juce::Image::RGB, 64, 64, true), coverBytes);

        for (int a = 0; a < numAlbums; ++a)
        {
            const auto artistName = "Artist " + juce::String (a / 4);
            const auto albumName = "Album " + juce::String (a);
            const auto folder = music.getChildFile (artistName).getChildFile (albumName);
            folder.createDirectory();
            const auto cover = folder.getChildFile ("folder.jpg").getFullPathName();
            juce::File (cover).replaceWithData (coverBytes.getData(), coverBytes.getDataSize());

            for (int t = 0; t < tracksPerAlbum; ++t)
            {
                const auto file = folder.getChildFile (juce::String (t + 1).paddedLeft ('0', 2) + " Song " + juce::String (t) + ".flac");
                file.create();
                CTrack::Ptr track (new CTrack());
                track->setFile (file.getFullPathName());
                track->setFolder (folder.getFullPathName());
                track->Timestamp = 1700000000000 + a * 1000 + t;
                track->setTitle ("Song " + juce::String (t) + " of album " + juce::String (a));
                track->setArtist (artistName);
                track->setAlbumArtist (artistName);
                track->setAlbum (albumName);
                track->setComposer ("Composer " + juce::String (a % 300));
                track->setGenre (genres[a % 5]);
                track->setYear (juce::String (1960 + a % 60));
                track->setFileType ("flac");
                track->setLocalImageFile (cover);
                track->setLocalThumbImageFile (cover);
                track->DiscNumber = 1;
                track->DiskNumber = 1;
                track->TrackIndex = t + 1;
                track->m_duration = 180 + (t * 7) % 240;
                track->m_sampleRate = 96000;
                track->m_bitDepth = 24;
                batch.push_back (track);
            }

            fileAlbum (manager, batch);
            batch.clear();
        }
    }

    // The import's own filing of one album, but for the artwork look-ups of
    // "Recently Added", which would read every listed file again for each track.
    static void fileAlbum (OFPPlaylistManager& manager, const std::vector<CTrack::Ptr>& run)
    {
        auto* artist = manager.findLocalArtist (run.front()->getAlbumArtist(), true);
        CTrackList* album = nullptr;
        auto* recentlyAdded = manager.getLocalPlaylists()->findOrCreateTrackList ("Recently Added", kKindRecentlyAdded);

        for (auto& track : run)
        {
            album = manager.findAlbumList (artist, track.get(), track->getAlbum(), true);
            track->setArtistId (artist->getUuidText());
            track->setAlbumId (album->getUuidText());
            manager.addTrackToList (track.get(), album, 0);
            manager.addTrackToList (track.get(), manager.getLocalTracks(), 1);

            if (recentlyAdded->getNumTracks() >= OFPPlaylistManager::kMaxRecentlyAdded)
                recentlyAdded->removeTrack (OFPPlaylistManager::kMaxRecentlyAdded - 1);

            recentlyAdded->insertTrack (0, CTrack::createCopy (track.get()));
        }

        manager.setAlbumArtworkFromTracks (run, run.back().get(), album);
        manager.setArtistArtworkFromTracks (run, run.back().get(), artist);
        manager.addAlbumToLocalAlbums (album, manager.getLocalAlbums());
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

double processorSeconds()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return (double) usage.ru_utime.tv_sec + (double) usage.ru_stime.tv_sec
         + ((double) usage.ru_utime.tv_usec + (double) usage.ru_stime.tv_usec) / 1.0e6;
}

long heapBytes() { return heapInUseKilobytes() * 1024L; }

std::string fileBytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return { static_cast<const char*> (block.getData()), block.getSize() };
}

// Wall seconds per iteration and the process's processor seconds (every thread).
struct Timing
{
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    double cpuStart = processorSeconds();

    void report (benchmark::State& state) const
    {
        const auto wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        state.counters["wall_s"] = wall / (double) state.iterations();
        state.counters["all_threads_cpu_s"] = (processorSeconds() - cpuStart) / (double) state.iterations();
        state.counters["file_MB"] = (double) fixture().fileBytes / 1.0e6;
    }
};

void BM_ParseWithXmlDocumentOnly (benchmark::State& state)
{
    Timing timing;

    for (auto _ : state)
    {
        juce::String text;
        LibraryTextFile::read (OFPPlaylistManager::getLibraryFile ("local"), text);
        auto document = TrackXmlText::parseDocument (text);
        benchmark::DoNotOptimize (document.get());
    }

    timing.report (state);
}

void BM_ParseWithPugixmlOnly (benchmark::State& state)
{
    Timing timing;

    for (auto _ : state)
    {
        LibraryDocument document;
        juce::String error;

        if (! document.load (OFPPlaylistManager::getLibraryFile ("local"), error))
            state.SkipWithError (error.toRawUTF8());
    }

    timing.report (state);
}

void BM_LoadLibrary (benchmark::State& state)
{
    long rssDelta = 0, heapDelta = 0;
    std::vector<double> loads;
    Timing timing;

    for (auto _ : state)
    {
        state.PauseTiming();
        malloc_trim (0);
        state.ResumeTiming();
        const auto rssBefore = residentKilobytes();
        const auto heapBefore = heapBytes();
        OFPPlaylistManager manager;
        const auto start = std::chrono::steady_clock::now();

        if (! manager.loadLibrary ("local", -1))
            state.SkipWithError ("the library file did not load");

        loads.push_back (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());

        // The load ends when the tree is in place; the parsed file is freed
        // after it, on a thread of its own.
        state.PauseTiming();
        manager.waitForLoadMemoryRelease();
        rssDelta = std::max (rssDelta, residentKilobytes() - rssBefore);
        heapDelta = std::max (heapDelta, heapBytes() - heapBefore);
        manager.deleteAllCollections();
        state.ResumeTiming();
    }

    timing.report (state);
    std::sort (loads.begin(), loads.end());
    state.counters["load_s"] = loads[loads.size() / 2];
    state.counters["resident_bytes_per_track"] = (double) rssDelta * 1024.0 / numTracks;
    state.counters["heap_bytes_per_track"] = (double) heapDelta / numTracks;
}

void BM_SaveLibrary (benchmark::State& state)
{
    OFPPlaylistManager manager;
    manager.loadLibrary ("local", -1);
    Timing timing;

    for (auto _ : state)
    {
        // Each save starts with the last one's gigabyte on disk, as a save of
        // the program does: saves back to back would measure the disk's
        // write-back of the one before.
        state.PauseTiming();
        ::sync();
        state.ResumeTiming();
        manager.saveLocalLibrary();
    }

    timing.report (state);

    // A load then a save of a saved file gives the same bytes. (The generated
    // file's tracks read back as unavailable, their files being missing, so it
    // is the second file that a load and a save leave as it is.)
    const auto saved = fileBytesOf (OFPPlaylistManager::getLibraryFile ("local"));
    OFPPlaylistManager again;
    again.loadLibrary ("local", -1);
    again.saveLocalLibrary();
    state.counters["round_trip_identical"] = fileBytesOf (OFPPlaylistManager::getLibraryFile ("local")) == saved ? 1.0 : 0.0;
}

// What the disk allows a save: the library file's size written beside it in
// pieces of 64 KB (arg 0), the same made durable with fsync before the clock
// stops (arg 1), and made durable with each 128 MB handed to the disk as it is
// written, as the save does (arg 2), each after a sync as the save starts.
void BM_DiskWriteOfTheFileSize (benchmark::State& state)
{
    const auto target = OFPPlaylistManager::getLibraryFile ("local").getSiblingFile ("disk-write-reference.bin");
    std::vector<char> piece ((size_t) 1 << 16, 'x');
    const auto bytes = fixture().fileBytes;

    for (auto _ : state)
    {
        state.PauseTiming();
        target.deleteFile();
        ::sync();
        state.ResumeTiming();

        const int fd = ::open (target.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

        for (juce::int64 written = 0; fd >= 0 && written < bytes; written += (juce::int64) piece.size())
        {
            if (::write (fd, piece.data(), piece.size()) != (ssize_t) piece.size())
                state.SkipWithError ("the reference write failed");

            if (state.range (0) == 2 && (written + (juce::int64) piece.size()) % (128 << 20) == 0)
                ::sync_file_range (fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        }

        if (fd < 0 || (state.range (0) >= 1 && ::fsync (fd) != 0))
            state.SkipWithError ("the reference write failed");

        if (fd >= 0)
            ::close (fd);
    }

    target.deleteFile();
}

BENCHMARK (BM_ParseWithXmlDocumentOnly)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (3);
BENCHMARK (BM_ParseWithPugixmlOnly)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (3);
BENCHMARK (BM_LoadLibrary)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (3);
BENCHMARK (BM_SaveLibrary)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (3);
BENCHMARK (BM_DiskWriteOfTheFileSize)->Arg (0)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (3);

void printTable (const MedianReporter& results)
{
    const auto counter = [&results] (const char* name, const char* key) {
        const auto* result = results.find (name);
        return result != nullptr && result->counters.count (key) != 0 ? result->counters.at (key) : -1.0;
    };

    std::fprintf (benchSummary(), "\n%d tracks in %d albums, each in three lists, %.0f MB file; each figure against its goal (ratio = figure / goal, at most 1 meets it)\n",
                 (int) numTracks, numAlbums, (double) fixture().fileBytes / 1.0e6);
    std::fprintf (benchSummary(), "%-46s %12s %10s %8s\n", "figure", "measured", "goal", "ratio");

    const auto wallOf = [&results] (const char* name) {
        const auto* result = results.find (name);
        return result != nullptr ? result->realSeconds : -1.0;
    };

    const auto row = [] (const char* name, double value, double goal, const char* unit) {
        std::fprintf (benchSummary(), "%-46s %10.2f %s %8.2f %s %8.2f\n", name, value, unit, goal, unit, value / goal);
    };

    row ("library file load, wall (median)", counter ("BM_LoadLibrary", "load_s"), 2.0, "s ");
    row ("library file save, wall", wallOf ("BM_SaveLibrary"), 2.0, "s ");
    std::fprintf (benchSummary(), "%-46s %10.2f s  (the same made durable with fsync: %.2f s, handed to the disk as written: %.2f s)\n",
                  "  the disk: the file's size written beside it", wallOf ("BM_DiskWriteOfTheFileSize/0"), wallOf ("BM_DiskWriteOfTheFileSize/1"),
                  wallOf ("BM_DiskWriteOfTheFileSize/2"));
    row ("loaded tree per track, heap", counter ("BM_LoadLibrary", "heap_bytes_per_track") / 1000.0, 3.0, "KB");
    row ("loaded tree per track, resident", counter ("BM_LoadLibrary", "resident_bytes_per_track") / 1000.0, 3.0, "KB");
    std::fprintf (benchSummary(), "%-46s %10.2f s  (framework's parser %.2f s, ratio %.2f)\n", "parse alone with pugixml, wall",
                 counter ("BM_ParseWithPugixmlOnly", "wall_s"), counter ("BM_ParseWithXmlDocumentOnly", "wall_s"),
                 counter ("BM_ParseWithPugixmlOnly", "wall_s") / counter ("BM_ParseWithXmlDocumentOnly", "wall_s"));
    std::fprintf (benchSummary(), "%-46s %10.2f s  processor time of every thread (%.2f s wall with the library manager made, emptied and\n"
                 "%-46s %10s    deleted, and the memory given back)\n", "library file load, processor",
                 counter ("BM_LoadLibrary", "all_threads_cpu_s"), counter ("BM_LoadLibrary", "wall_s"), "", "");
    std::fprintf (benchSummary(), "%-46s %10.2f s  processor time of every thread\n", "library file save, processor",
                  counter ("BM_SaveLibrary", "all_threads_cpu_s"));
    const auto identical = counter ("BM_SaveLibrary", "round_trip_identical");
    std::fprintf (benchSummary(), "%-46s %10s\n", "load then save byte-identical", identical < 0.0 ? "not run" : identical == 1.0 ? "yes" : "NO");
}
} // namespace

int main (int argc, char** argv)
{
    // The heap counter (mallinfo2) sums the heaps of every thread: the load's
    // readers keep their own heaps, as they do in the program.
    juce::ScopedJuceInitialiser_GUI juce;

    // --library-home=DIR writes the library files into DIR (as a home folder,
    // with the music under DIR/Music) and keeps them, for trying the program;
    // --with-library-home=DIR runs the benchmarks on the library already there
    // (made when missing).
    for (int i = 1; i < argc; ++i)
    {
        const juce::String argument (argv[i]);

        if (argument.startsWith ("--with-library-home="))
        {
            libraryHomeOption() = juce::File::getCurrentWorkingDirectory().getChildFile (argument.fromFirstOccurrenceOf ("=", false, false));
            std::copy (argv + i + 1, argv + argc, argv + i);
            --argc;
            break;
        }

        if (argument.startsWith ("--library-home="))
        {
            libraryHomeOption() = juce::File (juce::File::getCurrentWorkingDirectory().getChildFile (argument.fromFirstOccurrenceOf ("=", false, false)));
            const auto megabytes = (double) fixture().fileBytes / 1.0e6;
            std::printf ("%d tracks, %.0f MB library file in %s\n", (int) numTracks, megabytes,
                         OFPPlaylistManager::getLibraryFile ("local").getFullPathName().toRawUTF8());
            return 0;
        }
    }

    ::benchmark::Initialize (&argc, argv);
    fixture();
    MedianReporter reporter;
    ::benchmark::RunSpecifiedBenchmarks (&reporter);
    printTable (reporter);
    ::benchmark::Shutdown();
    return 0;
}
