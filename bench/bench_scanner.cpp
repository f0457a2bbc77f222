// Folder scanning speed: the scanner over a folder of small tagged FLAC and MP3
// files against a bare tag-library loop over the same files on as many threads.
#include "audio/AudioFormatList.h"
#include "audio/CKavelAudioFile.h"
#include "audio/KavelLocalFileScanner.h"
#include "audio/ThreadPool.h"

#include <benchmark/benchmark.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>

#include <atomic>
#include <cstdio>
#include <vector>

namespace
{
constexpr int filesPerKind = 1000;

juce::File& fixtureFolder()
{
    static juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                   .getChildFile ("orvane-bench-scanner-" + juce::Uuid().toString());
    return folder;
}

std::vector<juce::String>& fixtureFiles()
{
    static std::vector<juce::String> files;
    return files;
}

bool runTool (const juce::StringArray& args)
{
    juce::ChildProcess process;
    return process.start (args, 0) && process.waitForProcessToFinish (60000) && process.getExitCode() == 0;
}

// One short tone per kind made by ffmpeg, copied and tagged (title, artist, album, track) per file.
bool makeFixture()
{
    auto& folder = fixtureFolder();
    folder.createDirectory();

    const struct
    {
        const char* extension;
        juce::StringArray codec;
    } kinds[] = {
        { ".flac", { "-c:a", "flac" } },
        { ".mp3", { "-c:a", "libmp3lame", "-b:a", "128k" } },
    };

    for (const auto& kind : kinds)
    {
        const auto source = folder.getChildFile (juce::String ("source") + kind.extension);
        juce::StringArray args { "ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i",
                                 "sine=frequency=440:sample_rate=44100:duration=1", "-ac", "2", "-map_metadata", "-1" };
        args.addArray (kind.codec);
        args.add (source.getFullPathName());
        if (! runTool (args))
            return false;

        for (int i = 0; i < filesPerKind; ++i)
        {
            const auto album = folder.getChildFile ("Music").getChildFile ("Album " + juce::String (i / 20));
            album.createDirectory();
            const auto file = album.getChildFile (juce::String (i % 20 + 1).paddedLeft ('0', 2) + " Song " + juce::String (i) + kind.extension);
            if (! source.copyFileTo (file))
                return false;

            TagLib::FileRef ref (file.getFullPathName().toRawUTF8(), false);
            if (ref.isNull())
                return false;
            ref.tag()->setTitle (TagLib::String ("Song " + std::to_string (i)));
            ref.tag()->setArtist ("The Band");
            ref.tag()->setAlbum (TagLib::String ("Album " + std::to_string (i / 20)));
            ref.tag()->setTrack ((unsigned int) (i % 20 + 1));
            if (! ref.save())
                return false;
            fixtureFiles().push_back (file.getFullPathName());
        }
        source.deleteFile();
    }
    return true;
}

double& bestSeconds (int which)
{
    static double best[3] = { 1.0e30, 1.0e30, 1.0e30 };
    return best[which];
}

void BM_ScanFolder (benchmark::State& state)
{
    const auto music = fixtureFolder().getChildFile ("Music").getFullPathName();
    const auto logs = fixtureFolder().getChildFile ("logs");
    logs.createDirectory();

    for (auto _ : state)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();

        KavelLocalFileScanner scanner;
        scanner.setFolders ({ music }, {}, logs.getChildFile ("scan.txt").getFullPathName(), logs.getChildFile ("skip.txt").getFullPathName());
        int accepted = 0;
        do
        {
            scanner.setBatchLimit (200);
            scanner.run();
            for (auto* set : scanner.getResults())
                accepted += set != nullptr ? 1 : 0;
            scanner.clearResults();
        } while (scanner.getProcessedCount() < scanner.getTotal());

        const auto seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        bestSeconds (0) = std::min (bestSeconds (0), seconds);
        state.counters["accepted"] = accepted;
    }

    state.counters["files/s"] = benchmark::Counter ((double) fixtureFiles().size(), benchmark::Counter::kIsIterationInvariantRate);
}

// Runs `readOne` over every fixture file on the scanner's number of workers;
// returns the best wall time in `which`.
template <typename ReadOne>
void onPool (benchmark::State& state, int which, ReadOne readOne)
{
    for (auto _ : state)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();

        std::atomic<int> read { 0 };
        Threading::ThreadPool pool (Threading::ThreadPool::defaultWorkerCount());
        std::vector<Threading::TaskHandle<void>> handles;
        for (const auto& path : fixtureFiles())
            handles.push_back (pool.post ([&read, &readOne, path] { read += readOne (path) ? 1 : 0; }));
        for (auto& handle : handles)
            handle.result();
        pool.shutdown();

        const auto seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        bestSeconds (which) = std::min (bestSeconds (which), seconds);
        state.counters["read"] = read.load();
    }

    state.counters["files/s"] = benchmark::Counter ((double) fixtureFiles().size(), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_BareTagLib (benchmark::State& state)
{
    onPool (state, 1, [] (const juce::String& path)
            {
                TagLib::FileRef ref (path.toRawUTF8(), true, TagLib::AudioProperties::Average);
                if (ref.isNull() || ref.tag() == nullptr || ref.audioProperties() == nullptr)
                    return false;
                benchmark::DoNotOptimize (ref.tag()->title());
                return true;
            });
}

// The scanner's other half: opening each file through the format list.
void BM_OpenThroughFormats (benchmark::State& state)
{
    onPool (state, 2, [] (const juce::String& path)
            {
                CKavelAudioFile file (path, nullptr);
                return file.open (96000, 1, 96000, false, nullptr, 6.0);
            });
}
} // namespace

BENCHMARK (BM_ScanFolder)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (3);
BENCHMARK (BM_BareTagLib)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (3);
BENCHMARK (BM_OpenThroughFormats)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (3);

int main (int argc, char** argv)
{
    registerAudioFormats();

    if (! makeFixture())
    {
        std::fprintf (stderr, "bench_scanner: could not generate the fixture folder\n");
        fixtureFolder().deleteRecursively();
        return 1;
    }

    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const auto files = (double) fixtureFiles().size();
    std::printf ("\n%d files on %u workers\n", (int) files, Threading::ThreadPool::defaultWorkerCount());
    std::printf ("scanner:      %.0f files/s\n", files / bestSeconds (0));
    std::printf ("bare TagLib:  %.0f files/s\n", files / bestSeconds (1));
    if (bestSeconds (2) < 1.0e30)
        std::printf ("format open:  %.0f files/s (the part of a scan that the bare loop does not do)\n", files / bestSeconds (2));
    std::printf ("scanner time / bare TagLib time: %.2f\n", bestSeconds (0) / bestSeconds (1));
    if (bestSeconds (2) < 1.0e30)
    {
        // The scanner does both halves for every file: its limit is the sum of their times.
        const double limit = bestSeconds (1) + bestSeconds (2);
        std::printf ("combined limit: %.0f files/s; scanner / combined limit: %.2f\n", files / limit, limit / bestSeconds (0));
    }

    fixtureFolder().deleteRecursively();
    return 0;
}
