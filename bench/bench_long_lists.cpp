// The tracks of a long playlist as the pages ask for them (library/trackv2),
// each track with its picture, through the real REST server on loopback: the
// program's memory after 40 reads of a 300-track list (it must come back to
// where it stood), and the time, answer size and peak memory of opening lists
// of 300 and 5,000 tracks, as a client that takes every picture each time, as
// the page asks on its first open (each picture once) and once it has told the
// player the pictures it holds.
#include "remote/LibraryItemJson.h"
#include "remote/OrvaneRestService.h"
#include "tests/support/LoopbackSockets.h"
#include "tests/support/RecordingRemoteCoordinator.h"

#include "bench/BenchMemory.h"
#include "platform/Allocator.h"

#include <benchmark/benchmark.h>


#include <chrono>
#include <random>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;

// The default track picture's size: about 30 KB of image, 40 KB as Base64.
juce::File writePicture (int which)
{
    std::mt19937 random ((unsigned) which + 1);
    juce::MemoryBlock bytes;
    for (int i = 0; i < 30000; ++i)
    {
        const auto byte = (char) (random() & 0xff);
        bytes.append (&byte, 1);
    }
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("orvane-bench-picture-" + juce::String (which) + ".png");
    file.replaceWithData (bytes.getData(), bytes.getSize());
    return file;
}

// The server with a coordinator's stand-in that answers every list with
// `tracks` tracks: the default picture on all but every tenth, which shows one
// of a few album covers.
struct ListServer
{
    explicit ListServer (int tracks)
    {
        const int base = LoopbackSockets::findFreePortRange (OrvaneRestService::kPortCount);
        server = std::make_unique<OrvaneRestService> (base > 0 ? base : 20000, nullptr);
        coordinator.registerWith (*server);
        pictures = { writePicture (0).getFullPathName().toStdString(), writePicture (1).getFullPathName().toStdString(),
                     writePicture (2).getFullPathName().toStdString() };
        coordinator.setHook ("onItemV2Requested", [this, tracks] (const auto&) {
            std::vector<std::unique_ptr<TrackImpl>> records;
            std::vector<Track*> list;
            for (int i = 0; i < tracks; ++i)
            {
                records.push_back (std::make_unique<TrackImpl> (0, ("track-" + std::to_string (i)).c_str()));
                records.back()->setName ("A track of a long playlist");
                records.back()->setArtwork (pictures[i % 10 == 9 ? 1 + (size_t) (i / 10) % 2 : 0].c_str());
                records.back()->setArtworkId (("track-" + std::to_string (i)).c_str());
                list.push_back (records.back().get());
            }
            server->setTracks (list);
        });
        server->start();
    }

    ~ListServer()
    {
        coordinator.unregisterFrom (*server);
        server->stop();
    }

    // The size of the answer (0 when it failed), read by curl: the client's
    // memory is not the program's.
    size_t read (bool once)
    {
        juce::ChildProcess curl;
        const auto address = "http://127.0.0.1:" + std::to_string (server->getPort())
                             + "/library/trackv2?id=list&index=-1&count=-1&sortBy=0&reverseSort=0" + (once ? "&artworkonce=1" : "");
        if (! curl.start (juce::StringArray { "curl", "-s", "-o", "/dev/null", "-w", "%{http_code} %{size_download}", address }))
            return 0;
        const auto output = curl.readAllProcessOutput();
        return output.startsWith ("200 ") ? (size_t) output.fromFirstOccurrenceOf (" ", false, false).getLargeIntValue() : 0;
    }

    // Tells the server that the client holds every picture.
    void reportAllHeld()
    {
        std::string body = "[";
        for (const auto& path : pictures)
        {
            juce::MemoryBlock bytes;
            juce::File (path).loadFileAsData (bytes);
            const std::vector<unsigned char> raw ((const unsigned char*) bytes.getData(), (const unsigned char*) bytes.getData() + bytes.getSize());
            body += (body.size() > 1 ? ",\"" : "\"") + ArtworkCache::sha1Hex (utility::conversions::to_base64 (raw)) + "\"";
        }
        body += "]";
        juce::ChildProcess curl;
        if (curl.start (juce::StringArray { "curl", "-s", "-o", "/dev/null", "-H", "Content-Type: application/json", "--data", body,
                                            "http://127.0.0.1:" + std::to_string (server->getPort()) + "/artwork/cachedata" }))
            curl.waitForProcessToFinish (30000);
    }

    std::unique_ptr<OrvaneRestService> server;
    RecordingRemoteCoordinator coordinator;
    std::vector<std::string> pictures;
};

double megabytes (long kilobytes) { return (double) kilobytes / 1024.0; }

// 40 reads of a 300-track list, every picture in each (as curl or an older page
// asks): the resident memory before, after and a moment after, and the growth
// of the allocator's blocks in use (what is kept, apart from how it lies).
void BM_FortyReadsOfA300TrackList (benchmark::State& state)
{
    for (auto _ : state)
    {
        ListServer lists (300);
        lists.read (false);   // the server's threads and first allocations
        std::this_thread::sleep_for (std::chrono::milliseconds (500));
        const auto before = residentKilobytes();
        const auto heapBefore = heapInUseKilobytes();
        size_t answer = 0;
        // The memory after each ten reads: what the first reads leave (the
        // server's pool threads each meet an answer this large for the first
        // time) stays; the thirty after them must add nothing.
        long afterTen = 0;
        for (int i = 0; i < 40; ++i)
        {
            answer = lists.read (false);
            if (i == 9)
            {
                std::this_thread::sleep_for (std::chrono::milliseconds (500));
                afterTen = residentKilobytes();
            }
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (500));
        const auto after = residentKilobytes();
        state.counters["rss_before_mb"] = megabytes (before);
        state.counters["rss_after_mb"] = megabytes (after);
        state.counters["growth_mb"] = megabytes (after - before);
        state.counters["growth_last_30_reads_mb"] = megabytes (after - afterTen);
        state.counters["heap_growth_mb"] = megabytes (heapInUseKilobytes() - heapBefore);
        state.counters["answer_mb"] = (double) answer / 1.0e6;
    }
}

// Opening a list: arguments tracks and how the client asks (0 every picture in
// each track, 1 each picture once, 2 after telling the pictures it holds).
void BM_OpenALongList (benchmark::State& state)
{
    const auto tracks = (int) state.range (0);
    const auto mode = state.range (1);
    ListServer lists (tracks);
    if (mode == 2)
        lists.reportAllHeld();
    lists.read (mode != 0);
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    const auto before = residentKilobytes();
    resetPeakResident();
    size_t answer = 0;

    for (auto _ : state)
    {
        const auto started = Clock::now();
        answer = lists.read (mode != 0);
        state.SetIterationTime (std::chrono::duration<double> (Clock::now() - started).count());
        if (answer == 0)
            state.SkipWithError ("the list was not answered");
    }

    state.counters["answer_mb"] = (double) answer / 1.0e6;
    state.counters["peak_rss_mb"] = megabytes (peakResidentKb());
    state.counters["peak_growth_mb"] = megabytes (peakResidentKb() - before);
}
} // namespace

BENCHMARK (BM_FortyReadsOfA300TrackList)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_OpenALongList)->ArgNames ({ "tracks", "mode" })->ArgsProduct ({ { 300, 5000 }, { 0, 1, 2 } })
    ->Iterations (5)->UseManualTime()->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    // As the program sets its allocator up.
    Allocator::giveBackFreedMemory();
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
