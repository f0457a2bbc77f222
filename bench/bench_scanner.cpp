// Folder scanning speed: the scanner over a folder of small tagged FLAC and MP3
// files against a bare tag-library loop over the same files on as many threads.
#include "audio/AudioFormatList.h"
#include "audio/CKavelAudioFile.h"
#include "audio/KavelLocalFileScanner.h"
#include "audio/ThreadPool.h"
#include "audio/tags/ReadFileTags.h"

#include "MedianReporter.h"

#include <benchmark/benchmark.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include <sys/resource.h>

namespace
{
constexpr int filesPerKind = 1000;
constexpr int batchSize = 200; // the library's batch when it adds a folder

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

// Wall and processor time (all threads) of one pass over the fixture files.
struct Pass
{
    double seconds = 0.0;
    double cpuSeconds = 0.0;
    int files = 0; // accepted or read
    double clearSeconds = 0.0; // of a scan: deleting the results on the caller's thread
};

double processCpuSeconds()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    const auto seconds = [] (const timeval& t) { return (double) t.tv_sec + (double) t.tv_usec / 1.0e6; };
    return seconds (usage.ru_utime) + seconds (usage.ru_stime);
}

template <typename Work>
Pass timed (Work work)
{
    Pass pass;
    const auto start = juce::Time::getMillisecondCounterHiRes();
    const auto cpuStart = processCpuSeconds();
    pass.files = work();
    pass.seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
    pass.cpuSeconds = processCpuSeconds() - cpuStart;
    return pass;
}

// The library's way: batches of 200 until every file is processed.
Pass scanOnce()
{
    const auto music = fixtureFolder().getChildFile ("Music").getFullPathName();
    const auto logs = fixtureFolder().getChildFile ("logs");
    logs.createDirectory();

    double clearMs = 0.0;
    auto pass = timed ([&] {
        KavelLocalFileScanner scanner;
        scanner.setFolders ({ music }, {}, logs.getChildFile ("scan.txt").getFullPathName(), logs.getChildFile ("skip.txt").getFullPathName());
        int accepted = 0;
        do
        {
            scanner.setBatchLimit (batchSize);
            scanner.run();
            for (auto* set : scanner.getResults())
                accepted += set != nullptr ? 1 : 0;
            const auto clearStart = juce::Time::getMillisecondCounterHiRes();
            scanner.clearResults();
            clearMs += juce::Time::getMillisecondCounterHiRes() - clearStart;
        } while (scanner.getProcessedCount() < scanner.getTotal());
        return accepted;
    });
    pass.clearSeconds = clearMs / 1000.0;
    return pass;
}

// The scanner's collection step alone: a run with a batch limit of 0 walks the
// folder and reads no file.
Pass walkOnce()
{
    const auto music = fixtureFolder().getChildFile ("Music").getFullPathName();
    return timed ([&] {
        KavelLocalFileScanner scanner;
        scanner.setFolders ({ music }, {}, {}, {});
        scanner.setBatchLimit (0);
        scanner.run();
        return scanner.getTotal();
    });
}

// Runs `readOne` over every fixture file on the scanner's number of workers.
template <typename ReadOne>
Pass onPool (ReadOne readOne)
{
    return timed ([&] {
        std::atomic<int> read { 0 };
        Threading::ThreadPool pool (Threading::ThreadPool::defaultWorkerCount());
        std::vector<Threading::TaskHandle<void>> handles;
        for (const auto& path : fixtureFiles())
            handles.push_back (pool.post ([&read, &readOne, path] { read += readOne (path) ? 1 : 0; }));
        for (auto& handle : handles)
            handle.result();
        pool.shutdown();
        return read.load();
    });
}

// Runs `readOne` over the indexes 0 .. count-1 in order on the scanner's number
// of workers: on one pool, or (perBatch) on a pool of its own for every batch,
// made and shut down as the scanner does.
template <typename ReadOne>
Pass onPoolByIndex (int count, bool perBatch, ReadOne readOne)
{
    return timed ([&] {
        std::atomic<int> read { 0 };
        std::unique_ptr<Threading::ThreadPool> pool;
        for (int start = 0; start < count; start += batchSize)
        {
            if (pool == nullptr || perBatch)
                pool = std::make_unique<Threading::ThreadPool> (Threading::ThreadPool::defaultWorkerCount());
            std::vector<Threading::TaskHandle<void>> handles;
            for (int i = start; i < std::min (count, start + batchSize); ++i)
                handles.push_back (pool->post ([&read, &readOne, i] { read += readOne (i) ? 1 : 0; }));
            for (auto& handle : handles)
                handle.result();
            if (perBatch)
                pool.reset();
        }
        return read.load();
    });
}

bool bareTagLib (const juce::String& path)
{
    TagLib::FileRef ref (path.toRawUTF8(), true, TagLib::AudioProperties::Average);
    if (ref.isNull() || ref.tag() == nullptr || ref.audioProperties() == nullptr)
        return false;
    benchmark::DoNotOptimize (ref.tag()->title());
    return true;
}

// The scanner's own tag half, with every pair it keeps (not part of the limit:
// it shows how much of the scanner's time its tag reading takes).
bool scannerTags (const juce::String& path)
{
    static const std::vector<juce::String> folders { fixtureFolder().getChildFile ("Music").getFullPathName() };
    CMetadataSet set;
    readFileTags (path, set.pairs, folders);
    return ! set.pairs.empty();
}

// The scanner's other half: opening each file through the format list.
bool openThroughFormats (const juce::String& path)
{
    CKavelAudioFile file (path, nullptr);
    return file.open (96000, 1, 96000, false, nullptr, 6.0);
}

// Both halves for each file in one task, on the limit's single pool: what the
// scanner's work takes without its batches (a pool each), logs and results.
bool bothHalves (const juce::String& path)
{
    return openThroughFormats (path) && scannerTags (path);
}

// The scanner's whole reading of one file (format open, tags, reconciliation
// with the opened format), its set deleted at once by the worker; the files
// are taken in the order of a scan of the fixture folder.
std::unique_ptr<KavelLocalFileScanner> walked;

KavelLocalFileScanner& walkedScanner()
{
    if (walked == nullptr)
    {
        walked = std::make_unique<KavelLocalFileScanner>();
        walked->setFolders ({ fixtureFolder().getChildFile ("Music").getFullPathName() }, {}, {}, {});
        walked->setBatchLimit (0);
        walked->run();
    }
    return *walked;
}

bool scannerFileMetadata (int index)
{
    const std::unique_ptr<CMetadataSet> set (walkedScanner().getFileMetadata (index));
    return set != nullptr;
}

// The scanner's per-file work on one pool, or on a pool per batch.
Pass scannerWork (bool poolPerBatch)
{
    return onPoolByIndex (walkedScanner().getTotal(), poolPerBatch, scannerFileMetadata);
}

// A pool made and shut down for every batch, with nothing to do: what starting
// and joining its threads take by themselves.
Pass emptyPools()
{
    return timed ([] {
        const int batches = ((int) fixtureFiles().size() + batchSize - 1) / batchSize;
        for (int i = 0; i < batches; ++i)
        {
            Threading::ThreadPool pool (Threading::ThreadPool::defaultWorkerCount());
            pool.shutdown();
        }
        return batches;
    });
}

void report (benchmark::State& state, const Pass& pass)
{
    state.SetIterationTime (pass.seconds);
    state.counters["files"] = pass.files;
    state.counters["files/s"] = benchmark::Counter ((double) fixtureFiles().size(), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["cpu_ms/file"] = 1000.0 * pass.cpuSeconds / (double) fixtureFiles().size();
}

void BM_ScanFolder (benchmark::State& state)
{
    for (auto _ : state)
        report (state, scanOnce());
}

void BM_BareTagLib (benchmark::State& state)
{
    for (auto _ : state)
        report (state, onPool (bareTagLib));
}

void BM_OpenThroughFormats (benchmark::State& state)
{
    for (auto _ : state)
        report (state, onPool (openThroughFormats));
}

double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// The ratio the scanner is held to, measured in rounds: each round runs the
// scanner and both halves of its limit back to back (in a rotating order), so
// that a machine whose load changes meanwhile weighs on all three alike.
struct Rounds
{
    std::vector<double> scanner, bare, open, tags, both, ratio, cpuRatio, cpuScanner, cpuBare, cpuOpen, cpuTags, cpuBoth;
    // The scanner's time taken apart: its per-file work on one pool, the same
    // work on a pool per batch, the folder walk, deleting the results.
    std::vector<double> work, workBatched, walk, clear, cpuWork, cpuWorkBatched, bestRatio, emptyPools;
} rounds;

void BM_ScannerAgainstItsLimit (benchmark::State& state)
{
    constexpr int passes = 9;
    int round = 0;
    for (auto _ : state)
    {
        Pass scan, bare, open, tags, both, work, workBatched, walk, idlePools;
        for (int k = 0; k < passes; ++k)
            switch ((k + round) % passes)
            {
                case 0: scan = scanOnce(); break;
                case 1: bare = onPool (bareTagLib); break;
                case 2: open = onPool (openThroughFormats); break;
                case 3: tags = onPool (scannerTags); break;
                case 4: both = onPool (bothHalves); break;
                case 5: work = scannerWork (false); break;
                case 6: workBatched = scannerWork (true); break;
                case 7: idlePools = emptyPools(); break;
                default: walk = walkOnce(); break;
            }
        ++round;

        rounds.work.push_back (work.seconds);
        rounds.workBatched.push_back (workBatched.seconds);
        rounds.walk.push_back (walk.seconds);
        rounds.emptyPools.push_back (idlePools.seconds);
        rounds.clear.push_back (scan.clearSeconds);
        // What the scanner would reach with nothing but what its design asks
        // for: its per-file work on a pool per batch, the walk, the deletions.
        rounds.bestRatio.push_back ((bare.seconds + open.seconds) / (workBatched.seconds + walk.seconds + scan.clearSeconds));

        state.SetIterationTime (scan.seconds);
        rounds.scanner.push_back (scan.seconds);
        rounds.bare.push_back (bare.seconds);
        rounds.open.push_back (open.seconds);
        rounds.tags.push_back (tags.seconds);
        rounds.both.push_back (both.seconds);
        const auto perFile = [] (const Pass& p) { return 1000.0 * p.cpuSeconds / (double) fixtureFiles().size(); };
        rounds.cpuScanner.push_back (perFile (scan));
        rounds.cpuBare.push_back (perFile (bare));
        rounds.cpuOpen.push_back (perFile (open));
        rounds.cpuTags.push_back (perFile (tags));
        rounds.cpuBoth.push_back (perFile (both));
        rounds.cpuWork.push_back (perFile (work));
        rounds.cpuWorkBatched.push_back (perFile (workBatched));
        rounds.ratio.push_back ((bare.seconds + open.seconds) / scan.seconds);
        rounds.cpuRatio.push_back ((bare.cpuSeconds + open.cpuSeconds) / scan.cpuSeconds);
    }

    state.counters["scanner/limit"] = median (rounds.ratio);
    state.counters["cpu_limit/cpu_scanner"] = median (rounds.cpuRatio);
}
} // namespace

BENCHMARK (BM_ScanFolder)->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (3);
BENCHMARK (BM_BareTagLib)->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (3);
BENCHMARK (BM_OpenThroughFormats)->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (3);
BENCHMARK (BM_ScannerAgainstItsLimit)->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (7);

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
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();

    const auto files = (double) fixtureFiles().size();
    if (! rounds.ratio.empty())
    {
        const double scanner = median (rounds.scanner), bare = median (rounds.bare), open = median (rounds.open);
        std::fprintf (benchSummary(), "\n%d files on %u workers, medians of %d rounds\n", (int) files, Threading::ThreadPool::defaultWorkerCount(),
                     (int) rounds.ratio.size());
        std::fprintf (benchSummary(), "scanner:      %.0f files/s\n", files / scanner);
        std::fprintf (benchSummary(), "bare TagLib:  %.0f files/s\n", files / bare);
        std::fprintf (benchSummary(), "format open:  %.0f files/s (the part of a scan that the bare loop does not do)\n", files / open);
        // The scanner does both halves for every file: its limit is the sum of their times.
        std::fprintf (benchSummary(), "combined limit: %.0f files/s; scanner / combined limit: %.2f (median of the rounds' own ratios)\n",
                     files / (bare + open), median (rounds.ratio));
        std::fprintf (benchSummary(), "processor time, limit / scanner: %.2f\n", median (rounds.cpuRatio));
        std::fprintf (benchSummary(), "processor ms per file: scanner %.3f; bare TagLib %.3f, format open %.3f; the scanner's own tag reading %.3f (%.0f files/s)\n",
                     median (rounds.cpuScanner), median (rounds.cpuBare), median (rounds.cpuOpen), median (rounds.cpuTags),
                     files / median (rounds.tags));
        std::fprintf (benchSummary(), "both halves of each file in one task on one pool: %.0f files/s, %.3f processor ms per file "
                     "(the scanner's work without its batches, logs and results)\n",
                     files / median (rounds.both), median (rounds.cpuBoth));

        // Where the scanner's time goes, in milliseconds per scan of all the files.
        const double scanMs = 1000.0 * scanner, limitMs = 1000.0 * (bare + open);
        const double workMs = 1000.0 * median (rounds.work), batchedMs = 1000.0 * median (rounds.workBatched);
        const double walkMs = 1000.0 * median (rounds.walk), clearMs = 1000.0 * median (rounds.clear);
        std::fprintf (benchSummary(), "\nwhere the scanner's %.1f ms go (the limit: %.1f ms):\n", scanMs, limitMs);
        std::fprintf (benchSummary(), "  its per-file work (format open, tags, reconciliation) on one pool: %.1f ms, %.3f processor ms per file "
                     "(%+.1f ms over the limit)\n",
                     workMs, median (rounds.cpuWork), workMs - limitMs);
        std::fprintf (benchSummary(), "  the same work on a new pool for every %d files: %.1f ms, %.3f processor ms per file "
                     "(the pools: %+.1f ms, %.2f ms per batch)\n",
                     batchSize, batchedMs, median (rounds.cpuWorkBatched), batchedMs - workMs,
                     (batchedMs - workMs) / std::ceil (files / batchSize));
        std::fprintf (benchSummary(), "    a pool made and shut down with nothing to do takes %.2f ms per batch by itself "
                     "(starting and joining its threads)\n",
                     1000.0 * median (rounds.emptyPools) / std::ceil (files / batchSize));
        std::fprintf (benchSummary(), "  collecting the files (folder walk): %.1f ms; deleting the results on the caller's thread: %.1f ms\n",
                     walkMs, clearMs);
        std::fprintf (benchSummary(), "  the rest (result slots and percent under the batch lock, scan-log lines, waiting for the batch): %.1f ms\n",
                     scanMs - batchedMs - walkMs - clearMs);
        std::fprintf (benchSummary(), "the most these prescribed parts allow: scanner / combined limit %.2f (median of the rounds)\n",
                     median (rounds.bestRatio));
    }

    walked.reset();
    fixtureFolder().deleteRecursively();
    return 0;
}
