// Library import speed: a generated folder of 10,000 tagged FLAC files in 500
// album folders, each with a cover image, imported into the library against the
// folder scanner alone on the same folder; the same with the covers embedded in
// the files instead (500 distinct pictures, each stored once in the artwork
// cache); and cover thumbnails against a bare TurboJPEG decode-scale-encode loop. The closing table gives both as ratios
// against their goals (import at least 0.8 of the scanner's rate, thumbnails at
// least 0.8 of the bare loop's).
#include "audio/AudioFormatList.h"
#include "audio/KavelLocalFileScanner.h"
#include "library/OFPArtworkManager.h"
#include "library/OFPPlaylistManager.h"

#include "app/CMetadataSet.h"
#include "bench/MedianReporter.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/tag.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>

#include <sys/resource.h>

namespace
{
constexpr int numAlbums = 500;
constexpr int tracksPerAlbum = 20;

struct Fixture
{
    juce::File root = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("orvane-bench-import-" + juce::Uuid().toString());
    juce::File music = root.getChildFile ("Music");
    // The same albums, each track carrying its album's cover (one colour per album).
    juce::File embedded = root.getChildFile ("Embedded");
    juce::Array<juce::File> covers;
    bool ok = false;

    Fixture()
    {
        music.createDirectory();
        ::setenv ("HOME", root.getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_CONFIG_HOME", root.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_DATA_HOME", root.getChildFile (".local/share").getFullPathName().toRawUTF8(), 1);

        const auto source = root.getChildFile ("source.flac");
        juce::ChildProcess ffmpeg;

        if (! ffmpeg.start (juce::StringArray { "ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i",
                                                "sine=frequency=440:sample_rate=44100:duration=1", "-ac", "2", source.getFullPathName() }, 0)
            || ! ffmpeg.waitForProcessToFinish (60000))
            return;

        juce::Image cover (juce::Image::RGB, 1000, 1000, true);
        juce::Graphics (cover).fillAll (juce::Colours::teal);
        juce::MemoryOutputStream jpeg;
        juce::JPEGImageFormat().writeImageToStream (cover, jpeg);

        for (int a = 0; a < numAlbums; ++a)
        {
            const auto album = music.getChildFile ("Artist " + juce::String (a / 5)).getChildFile ("Album " + juce::String (a));
            album.createDirectory();
            const auto coverFile = album.getChildFile ("cover.jpg");
            coverFile.replaceWithData (jpeg.getData(), jpeg.getDataSize());
            covers.add (coverFile);

            // 600 pixels wide: each picture gets a thumbnail of its own.
            juce::Image picture (juce::Image::RGB, 600, 600, true);
            juce::Graphics (picture).fillAll (juce::Colour ((juce::uint32) (0xff000000 | (juce::uint32) (a * 2654435761u >> 8))));
            juce::MemoryOutputStream pictureJpeg;
            juce::JPEGImageFormat().writeImageToStream (picture, pictureJpeg);
            const auto embeddedAlbum = embedded.getChildFile ("Artist " + juce::String (a / 5)).getChildFile ("Album " + juce::String (a));
            embeddedAlbum.createDirectory();

            for (int t = 0; t < tracksPerAlbum; ++t)
            {
                const auto name = juce::String (t + 1).paddedLeft ('0', 2) + ".flac";
                const auto file = album.getChildFile (name);
                source.copyFileTo (file);
                TagLib::FileRef ref (file.getFullPathName().toRawUTF8(), false);
                ref.tag()->setTitle (TagLib::String ("Song " + std::to_string (t) + " of " + std::to_string (a)));
                ref.tag()->setArtist (TagLib::String ("Artist " + std::to_string (a / 5)));
                ref.tag()->setAlbum (TagLib::String ("Album " + std::to_string (a)));
                ref.tag()->setTrack ((unsigned int) t + 1);
                ref.save();

                const auto withPicture = embeddedAlbum.getChildFile (name);
                file.copyFileTo (withPicture);
                TagLib::FLAC::File flac (withPicture.getFullPathName().toRawUTF8());
                auto* front = new TagLib::FLAC::Picture();
                front->setType (TagLib::FLAC::Picture::FrontCover);
                front->setMimeType ("image/jpeg");
                front->setData (TagLib::ByteVector ((const char*) pictureJpeg.getData(), (unsigned int) pictureJpeg.getDataSize()));
                flac.addPicture (front);
                flac.save();
            }
        }

        ok = true;
    }

    ~Fixture() { root.deleteRecursively(); }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

constexpr double numFiles = numAlbums * tracksPerAlbum;

// Arg: 0 the folder with covers beside the files, 1 the one with embedded pictures.
const juce::File& folderOf (const benchmark::State& state)
{
    return state.range (0) == 0 ? fixture().music : fixture().embedded;
}

// Processor time of the whole process (every thread), in ms: the scanner's
// readers and the import's own threads, whatever else the machine runs.
double processMilliseconds()
{
    rusage usage {};
    ::getrusage (RUSAGE_SELF, &usage);
    const auto ms = [] (const timeval& t) { return (double) t.tv_sec * 1000.0 + (double) t.tv_usec / 1000.0; };
    return ms (usage.ru_utime) + ms (usage.ru_stime);
}

// The scanner alone over a folder, a batch of 200 at a time as the import reads it.
void scanAlone (const juce::File& folder)
{
    const auto logs = fixture().root.getChildFile ("logs");
    logs.createDirectory();
    KavelLocalFileScanner scanner;
    scanner.setFolders ({ folder.getFullPathName() }, {}, logs.getChildFile ("scan.txt").getFullPathName(),
                        logs.getChildFile ("skip.txt").getFullPathName());

    do
    {
        scanner.setBatchLimit (200);
        scanner.run();
        scanner.clearResults();
    } while (scanner.getProcessedCount() < scanner.getTotal());
}

struct Imported
{
    double scanMs = 0.0, freedMs = 0.0;
    int tracks = 0, pictures = 0;
};

// The folder imported into a new library, from an empty artwork cache as a new
// library would start, and the library freed after it.
Imported importFolder (const juce::File& folder)
{
    Imported imported;
    auto artwork = std::make_unique<OFPArtworkManager>();
    auto manager = std::make_unique<OFPPlaylistManager>();
    manager->setArtworkManager (artwork.get());
    juce::String last;
    const auto scanStart = juce::Time::getMillisecondCounterHiRes();
    manager->scanFolder (folder.getFullPathName(), last, false, false, false, nullptr);
    const auto scanEnd = juce::Time::getMillisecondCounterHiRes();
    imported.tracks = manager->getLocalTracks()->getNumTracks();
    imported.pictures = artwork->getNumRecords();
    // The library's 30,000 entries freed, as the program does only at its end.
    manager.reset();
    artwork.reset();
    imported.freedMs = juce::Time::getMillisecondCounterHiRes() - scanEnd;
    imported.scanMs = scanEnd - scanStart;
    return imported;
}

void BM_ScannerAlone (benchmark::State& state)
{
    double processor = 0.0;

    for (auto _ : state)
    {
        const auto before = processMilliseconds();
        scanAlone (folderOf (state));
        processor += processMilliseconds() - before;
    }

    state.counters["process_ms"] = processor / (double) state.iterations();

    state.counters["files/s"] = benchmark::Counter (numFiles, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ImportIntoLibrary (benchmark::State& state)
{
    double processor = 0.0, scanning = 0.0, freeing = 0.0;

    for (auto _ : state)
    {
        state.PauseTiming();
        OFPArtworkManager::getArtworkFolder ("local").deleteRecursively();
        state.ResumeTiming();

        const auto before = processMilliseconds();
        const auto imported = importFolder (folderOf (state));
        state.counters["tracks"] = imported.tracks;
        state.counters["pictures"] = imported.pictures;
        freeing += imported.freedMs;
        scanning += imported.scanMs;
        processor += processMilliseconds() - before;
    }

    state.counters["process_ms"] = processor / (double) state.iterations();
    state.counters["scan_ms"] = scanning / (double) state.iterations();
    state.counters["freed_ms"] = freeing / (double) state.iterations();

    state.counters["files/s"] = benchmark::Counter (numFiles, benchmark::Counter::kIsIterationInvariantRate);
}

// The scanner alone and the import in turn, round after round, so that the
// changing load of a shared machine falls on both alike: the median of the
// rounds' ratios (import files/s over the scanner's), with and without the
// library's freeing after the import.
void BM_ImportAgainstScannerInTurn (benchmark::State& state)
{
    std::vector<double> ratios, scanRatios;

    for (auto _ : state)
    {
        state.PauseTiming();
        OFPArtworkManager::getArtworkFolder ("local").deleteRecursively();
        state.ResumeTiming();

        auto start = juce::Time::getMillisecondCounterHiRes();
        scanAlone (folderOf (state));
        const auto scannerMs = juce::Time::getMillisecondCounterHiRes() - start;

        start = juce::Time::getMillisecondCounterHiRes();
        const auto imported = importFolder (folderOf (state));
        const auto importMs = juce::Time::getMillisecondCounterHiRes() - start;

        ratios.push_back (scannerMs / importMs);
        scanRatios.push_back (scannerMs / imported.scanMs);
    }

    const auto median = [] (std::vector<double> values) {
        std::sort (values.begin(), values.end());
        const auto n = values.size();
        return n == 0 ? 0.0 : n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
    };

    state.counters["ratio"] = median (ratios);
    state.counters["ratio_min"] = *std::min_element (ratios.begin(), ratios.end());
    state.counters["ratio_max"] = *std::max_element (ratios.begin(), ratios.end());
    state.counters["scan_ratio"] = median (scanRatios);
}

// The end of a folder scan alone: its 10,000 tracks put into "Recently Added"
// with the picture look-up after each (the tracks made from the folder's tags
// beforehand, untimed, by the manager that files them).
void BM_RecentlyAddedAtTheEnd (benchmark::State& state)
{
    static std::map<int, std::vector<std::unique_ptr<CMetadataSet>>> setsOf;
    auto& sets = setsOf[(int) state.range (0)];

    if (sets.empty())
    {
        KavelLocalFileScanner scanner;
        scanner.setFolders ({ folderOf (state).getFullPathName() }, {}, {}, {});

        do
        {
            scanner.setBatchLimit (200);
            scanner.run();

            for (auto& set : scanner.takeResults())
                sets.push_back (std::move (set));
        } while (scanner.getProcessedCount() < scanner.getTotal());
    }

    std::vector<CMetadataSet*> pointers;

    for (auto& set : sets)
        pointers.push_back (set.get());

    for (auto _ : state)
    {
        state.PauseTiming();
        OFPArtworkManager::getArtworkFolder ("local").deleteRecursively();
        auto artwork = std::make_unique<OFPArtworkManager>();
        auto manager = std::make_unique<OFPPlaylistManager>();
        manager->setArtworkManager (artwork.get());
        CTrackList made;
        manager->makeTracksFromMetadata (pointers, made, false);
        OFPPlaylistManager::ScanFiling filing;
        filing.filed.assign (made.getTrackVector().begin(), made.getTrackVector().end());
        state.ResumeTiming();

        manager->finishScanFiling (filing);

        state.PauseTiming();
        manager.reset();
        artwork.reset();
        state.ResumeTiming();
    }
}

// The reference: decode at the scale that comes nearest 320 pixels wide, encode,
// keep nothing.
void bareThumbnail (const juce::File& cover)
{
    juce::MemoryBlock data;
    cover.loadFileAsData (data);
    auto* decoder = tjInitDecompress();
    int width = 0, height = 0, sub = 0, space = 0;
    tjDecompressHeader3 (decoder, (const unsigned char*) data.getData(), (unsigned long) data.getSize(), &width, &height, &sub, &space);
    const int w = (width * 3 + 7) / 8, h = (height * 3 + 7) / 8;
    std::vector<unsigned char> rgb ((size_t) (w * h * 3));
    tjDecompress2 (decoder, (const unsigned char*) data.getData(), (unsigned long) data.getSize(), rgb.data(), w, 0, h, TJPF_RGB, 0);
    auto* encoder = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    tjCompress2 (encoder, rgb.data(), w, 0, h, TJPF_RGB, &jpeg, &size, TJSAMP_444, 85, TJFLAG_FASTDCT);
    benchmark::DoNotOptimize (jpeg);
    tjFree (jpeg);
    tjDestroy (encoder);
    tjDestroy (decoder);
}

struct Clocks
{
    double wall = 0.0, cpu = 0.0;

    static Clocks now()
    {
        timespec cpuNow {};
        ::clock_gettime (CLOCK_THREAD_CPUTIME_ID, &cpuNow);
        return { juce::Time::getMillisecondCounterHiRes() / 1000.0, (double) cpuNow.tv_sec + (double) cpuNow.tv_nsec / 1e9 };
    }

    Clocks operator- (const Clocks& other) const { return { wall - other.wall, cpu - other.cpu }; }
    Clocks& operator+= (const Clocks& other) { wall += other.wall; cpu += other.cpu; return *this; }
};

// The program's thumbnails against the bare loop, in alternate rounds so that the
// changing load of a shared machine falls on both alike. The program gives each
// picture its own thumbnail ("<picture>thumb" beside it), made once into a file
// that is not there yet: each round writes one new file per cover into a folder
// of its own.
void BM_CoverThumbnails (benchmark::State& state)
{
    int round = 0;
    Clocks program, bare;

    for (auto _ : state)
    {
        const auto folder = fixture().root.getChildFile ("thumbnails-" + juce::String (round++));
        folder.createDirectory();

        auto start = Clocks::now();

        for (int i = 0; i < fixture().covers.size(); ++i)
            makeThumbnailFile (fixture().covers.getReference (i), folder.getChildFile (juce::String (i) + "thumb"));

        const auto made = Clocks::now();
        program += made - start;
        state.SetIterationTime (made.wall - start.wall);

        start = Clocks::now();

        for (auto& cover : fixture().covers)
            bareThumbnail (cover);

        bare += Clocks::now() - start;
    }

    const auto rounds = (double) state.iterations();
    state.counters["thumbnails/s"] = rounds * numAlbums / program.wall;
    state.counters["thumbnails/CPU s"] = rounds * numAlbums / program.cpu;
    state.counters["bare/s"] = rounds * numAlbums / bare.wall;
    state.counters["bare/CPU s"] = rounds * numAlbums / bare.cpu;
}

// Every thumbnail over the one made just before: each rename replaces a file whose
// write the file system has only started, and ext4 (auto_da_alloc) makes the
// replacement wait for it. The program remakes a thumbnail only over one cut
// short, so this is its rare path; it is shown, not held to the goal.
void BM_ThumbnailsOverOneFile (benchmark::State& state)
{
    const auto out = fixture().root.getChildFile ("thumb.jpg");

    for (auto _ : state)
        for (auto& cover : fixture().covers)
            makeThumbnailFile (cover, out);

    state.counters["thumbnails/s"] = benchmark::Counter (numAlbums, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK (BM_ScannerAlone)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (1);
BENCHMARK (BM_ImportIntoLibrary)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (1);
BENCHMARK (BM_ImportAgainstScannerInTurn)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (7);
BENCHMARK (BM_RecentlyAddedAtTheEnd)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK (BM_CoverThumbnails)->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (5);
BENCHMARK (BM_ThumbnailsOverOneFile)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (3);
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    registerAudioFormats();
    ::benchmark::Initialize (&argc, argv);

    if (! fixture().ok)
    {
        std::fputs ("bench_library_import: ffmpeg could not make the fixture\n", stderr);
        return 1;
    }

    MedianReporter reporter;
    ::benchmark::RunSpecifiedBenchmarks (&reporter);

    const auto rate = [&reporter] (const char* name, const char* key) {
        const auto* result = reporter.find (name);
        return result != nullptr && result->counters.count (key) != 0 ? result->counters.at (key) : 0.0;
    };

    const auto row = [] (const char* figure, double value, double limit, const char* unit) {
        const auto ratio = limit > 0.0 ? value / limit : 0.0;
        std::fprintf (benchSummary(), "%-52s %8.0f vs %8.0f %s  %.2fx (goal 0.80x)\n", figure, value, limit, unit, ratio);
    };

    std::fprintf (benchSummary(), "\n%d files in %d albums, each with a cover\n", (int) numFiles, numAlbums);
    row ("folder import against the scanner alone", rate ("BM_ImportIntoLibrary/0", "files/s"), rate ("BM_ScannerAlone/0", "files/s"), "files/s");
    row ("  the same with the covers embedded in the files", rate ("BM_ImportIntoLibrary/1", "files/s"), rate ("BM_ScannerAlone/1", "files/s"), "files/s");

    for (const auto* arg : { "0", "1" })
    {
        const auto name = std::string ("BM_ImportAgainstScannerInTurn/") + arg;
        std::fprintf (benchSummary(), "  %s, in 7 rounds taking turns with the scanner: median %.2fx (%.2f-%.2fx); "
                     "the library's freeing left out: %.2fx\n",
                     arg[0] == '0' ? "covers beside" : "embedded", rate (name.c_str(), "ratio"), rate (name.c_str(), "ratio_min"),
                     rate (name.c_str(), "ratio_max"), rate (name.c_str(), "scan_ratio"));
    }

    for (const auto* arg : { "0", "1" })
    {
        const auto import = rate ((std::string ("BM_ImportIntoLibrary/") + arg).c_str(), "process_ms");
        const auto scan = rate ((std::string ("BM_ScannerAlone/") + arg).c_str(), "process_ms");
        std::fprintf (benchSummary(), "  processor time (%s): import %.0f ms, scanner %.0f ms, the import's own %.0f ms\n",
                     arg[0] == '0' ? "covers beside" : "embedded", import, scan, import - scan);
    }
    for (const auto* arg : { "0", "1" })
        if (const auto* end = reporter.find (std::string ("BM_RecentlyAddedAtTheEnd/") + arg))
            std::fprintf (benchSummary(), "  the scan's end alone (\"Recently Added\", %s): %.1f ms of processor time\n",
                         arg[0] == '0' ? "covers beside" : "embedded", end->cpuSeconds * 1000.0);

    row ("cover thumbnails against a bare TurboJPEG loop", rate ("BM_CoverThumbnails", "thumbnails/s"), rate ("BM_CoverThumbnails", "bare/s"), "per s  ");
    row ("  the same in processor time", rate ("BM_CoverThumbnails", "thumbnails/CPU s"), rate ("BM_CoverThumbnails", "bare/CPU s"), "per CPU s");
    row ("  (shown) each over the one made before", rate ("BM_ThumbnailsOverOneFile", "thumbnails/s"), rate ("BM_CoverThumbnails", "bare/s"), "per s  ");
    ::benchmark::Shutdown();
    return 0;
}
