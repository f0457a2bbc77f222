// A live-concert download of one 200 MB file from a server on this machine,
// through a download job into a temporary folder, against copying the same
// framework URL stream straight into a file: MB/s of each and their ratio.
#include "services/downloads/CDownloadManager.h"
#include "tests/support/LoopbackHttpServer.h"

#include <benchmark/benchmark.h>

namespace
{
// This is 209,715,200 bytes, while the MB/s counters divide by 1.0e6, so each iteration counts as
// about 209.7 MB, not 200.
constexpr size_t kFileBytes = 200u * 1024u * 1024u;

LoopbackHttpServer& server()
{
    // Made on the first call and never deleted, so one server with one body serves both benchmarks
    // until the process ends. The first call comes before a timed loop, which keeps filling the
    // body out of the measurements.
    static LoopbackHttpServer* instance = []
    {
        auto* s = new LoopbackHttpServer();
        LoopbackHttpServer::Response file;
        file.body.setSize (kFileBytes);
        juce::Random random (1);
        auto* bytes = static_cast<juce::uint8*> (file.body.getData());
        for (size_t i = 0; i < kFileBytes; ++i)
            bytes[i] = (juce::uint8) random.nextInt (256);
        s->serve ("/show/01.flac", std::move (file));
        s->start();
        return s;
    }();
    return *instance;
}

juce::File scratch()
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("orvane-bench-downloads");
}

// Each holds the seconds of the latest iteration only. BM_DownloadJob divides by directSeconds,
// which stays 0.0 unless BM_DirectUrlCopy ran earlier in the same process.
double directSeconds = 0.0;
double jobSeconds = 0.0;

void BM_DirectUrlCopy (benchmark::State& state)
{
    const auto link = server().getBaseUrl() + "/show/01.flac";
    const auto target = scratch().getChildFile ("direct.flac");
    scratch().createDirectory();
    juce::HeapBlock<char> buffer (16384);

    for (auto _ : state)
    {
        // A FileOutputStream opened on an existing file continues at its end, so without this a
        // second pass would append to the first copy.
        target.deleteFile();
        const auto start = juce::Time::getMillisecondCounterHiRes();
        juce::WebInputStream in (juce::URL::createWithoutParsing (link), false);
        juce::FileOutputStream out (target);
        for (int got; (got = in.read (buffer.get(), 16384)) > 0;)
            out.write (buffer.get(), (size_t) got);
        // Pushes out what the stream still buffers before the clock is read, so those last bytes
        // count too.
        out.flush();
        state.SetIterationTime ((juce::Time::getMillisecondCounterHiRes() - start) / 1000.0);
        directSeconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
    }

    // kIsRate divides by the summed manual times: three passes give 629.1 MB, and 1.5 s in total
    // would show as about 419 MB/s.
    state.counters["MB/s"] = benchmark::Counter ((double) kFileBytes / 1.0e6 * (double) state.iterations(),
                                                 benchmark::Counter::kIsRate);
    scratch().deleteRecursively();
}

void BM_DownloadJob (benchmark::State& state)
{
    const auto link = server().getBaseUrl() + "/show/01.flac";
    CLyvoUser account;

    for (auto _ : state)
    {
        // Clears the previous pass's music and DownloadManager.xml before a new manager is given
        // the same paths.
        scratch().deleteRecursively();
        CDownloadManager manager (scratch().getChildFile ("DownloadManager.xml"));
        manager.initDownloadFolder (scratch().getChildFile ("Music").getFullPathName());
        manager.setUser ("bench");
        auto item = std::make_unique<CDownloadItem>();
        item->setMediaId ("show");
        item->setLink (link);
        item->setFilename ("01.flac");
        manager.addDownloadItem (std::move (item), account);
        // Borrowed from the manager's list and used only within this pass, while the manager is
        // alive.
        auto* job = manager.getInstances().front().get();

        const auto start = juce::Time::getMillisecondCounterHiRes();
        manager.resumeDownload (job);
        // Only done or failed ends the wait. The state is polled with 1 ms sleeps, so the measured
        // time can run slightly past the real end.
        while (job->getState() != kDownloadDone && job->getState() != kDownloadFailed)
            juce::Thread::sleep (1);
        const auto seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        state.SetIterationTime (seconds);
        jobSeconds = seconds;

        if (job->getState() != kDownloadDone)
            state.SkipWithError ("the download failed");
    }

    state.counters["MB/s"] = benchmark::Counter ((double) kFileBytes / 1.0e6 * (double) state.iterations(),
                                                 benchmark::Counter::kIsRate);
    // Above 1 the job is slower: 0.6 s against 0.5 s gives 1.2. The counter is left out when the
    // direct copy was filtered away.
    if (directSeconds > 0.0)
        state.counters["time vs direct copy"] = jobSeconds / directSeconds;
    scratch().deleteRecursively();
}
} // namespace

BENCHMARK (BM_DirectUrlCopy)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (BM_DownloadJob)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK_MAIN();
