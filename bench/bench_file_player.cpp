// How quickly a handed-over track is heard, and what a loaded track costs in
// memory: a five-minute 24/96 FLAC played through the chain on the virtual
// device at 96 kHz (as it is) and at 192 kHz (converted while it loads).
#include "app/KavelConstants.h"
#include "audio/CKavelAudioFile.h"
#include "audio/AudioFormatList.h"
#include "engine/CKavelFilePlayerAudioProcessor.h"
#include "engine/GraphDocumentComponent.h"
#include "engine/InternalPluginFormats.h"
#include "platform/PlatformAudioDevices.h"
#include "platform/VirtualAudioIODeviceType.h"
#include "platform/VirtualOutputRecorder.h"
#include "bench/BenchMemory.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include "MedianReporter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <time.h>
#include <vector>

namespace
{
juce::File fixtureFolder()
{
    static const juce::File folder = [] {
        auto f = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("orvane-bench-player", "", false);
        f.createDirectory();
        return f;
    }();
    return folder;
}

// Five minutes of 24-bit 96 kHz stereo, written by the ffmpeg tool.
juce::File flacFixture()
{
    static const juce::File file = [] {
        const auto f = fixtureFolder().getChildFile ("five-minutes-24-96.flac");
        juce::ChildProcess ffmpeg;
        ffmpeg.start (juce::StringArray { "ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                          "sine=frequency=440:sample_rate=96000:duration=300", "-af",
                                          "pan=stereo|c0=c0|c1=c0", "-c:a", "flac", "-sample_fmt", "s32",
                                          "-bits_per_raw_sample", "24", f.getFullPathName() });
        ffmpeg.waitForProcessToFinish (300000);
        return f;
    }();
    return file;
}


void runLoopFor (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

struct Chain
{
    Chain()
    {
        VirtualDeviceDescription device;
        device.sampleRates = { 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };
        VirtualAudioIODeviceType::setDeviceDescriptions ({ device });
        formats.addFormat (new InternalPluginFormat());
        formats.addFormat (new KavelInternalPluginFormat());
        deviceManager.initialise (0, 2, nullptr, false);
        setRate (96000.0);
        deviceManager.closeAudioDevice();
        graph = std::make_unique<GraphDocumentComponent> (formats, &deviceManager);
        graph->createDefaultNodes (nullptr);
        graph->connectGraph (kSourceFilePlayer);
        player = dynamic_cast<CKavelFilePlayerAudioProcessor*> (graph->getInternalProcessor (0));
        player->attachToAudioChain (graph.get(), &deviceManager);
        deviceManager.restartLastAudioDevice();
        runLoopFor (800);
    }

    ~Chain()
    {
        VirtualOutputRecorder::stop();
        graph.reset();
        deviceManager.closeAudioDevice();
    }

    void setRate (double rate)
    {
        auto setup = deviceManager.getAudioDeviceSetup();
        setup.sampleRate = rate;
        deviceManager.setAudioDeviceSetup (setup, true);
    }

    juce::AudioPluginFormatManager formats;
    PlatformAudioDeviceManager deviceManager;
    std::unique_ptr<GraphDocumentComponent> graph;
    CKavelFilePlayerAudioProcessor* player = nullptr;
};

double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

// Where the time from setPlaylist to the first sound goes, as moments after
// the setPlaylist call (ms; negative: not seen).
enum Moment
{
    kHandOver,      // setPlaylist returned
    kStopRequested, // the track preparation began: its stop request
    kStopped,       // the audio thread completed that stop
    kLoaderStarted, // a loader thread exists again
    kOpened,        // the loader read the file's header
    kFirstBlock,    // the first block is decoded (and converted) into the track
    kStartShare,    // the share of the track decoded before it starts
    kSwitchBegan,   // device switch for the track's rate begun
    kSwitchEnded,   // ... and finished
    kPlaying,       // "Play State" 2 written by the preparation
    kDeviceStarted, // the device's first block at the track's rate after the hand-over
    kFirstSound,    // the device handed out the first non-silent block
    kNumMoments
};

const char* const momentNames[kNumMoments] = { "hand-over", "stop requested", "stopped", "loader started",
                                               "header read", "first block", "start share", "switch began",
                                               "switch ended", "play state 2", "device (re)started", "first sound" };

// Watches the player from its own thread, every 0.1 ms, and notes when each
// moment was first seen. Everything it reads is atomic.
class TimelineProbe
{
public:
    TimelineProbe (CKavelFilePlayerAudioProcessor& p, double start, double rate)
        : player (p), t0 (start), trackRate (rate), thread ([this] { watch(); })
    {
        moments.fill (-1.0);
    }

    ~TimelineProbe()
    {
        finish();
    }

    void mark (Moment m, double atMs)
    {
        if (moments[(size_t) m] < 0.0)
            moments[(size_t) m] = atMs - t0;
    }

    void finish()
    {
        done = true;
        if (thread.joinable())
            thread.join();
    }

    std::array<double, kNumMoments> moments {};

private:
    void watch()
    {
        bool stopSeen = false;
        bool stoppedSeen = false;

        while (! done)
        {
            const auto now = nowMs();
            const int ps = (int) player.getParam (kFpPlayState);

            if (ps == kPlayStateStopRequested && ! stopSeen)
            {
                stopSeen = true;
                mark (kStopRequested, now);
            }
            if (stopSeen && ps == kPlayStateStopped && ! stoppedSeen)
            {
                stoppedSeen = true;
                mark (kStopped, now);
            }
            if (stoppedSeen && ps == kPlayStatePlaying)
                mark (kPlaying, now);
            if (stoppedSeen && player.getNumReadThreads() > 0)
                mark (kLoaderStarted, now);

            if (auto view = player.getQueueView(); view != nullptr && stopSeen)
                if (auto* t = view->get (0))
                {
                    if (t->m_opened)
                        mark (kOpened, now);
                    if (t->getLoadedSamples() > 0)
                        mark (kFirstBlock, now);
                    if (t->getPercentLoaded() >= 1.5f)
                        mark (kStartShare, now);
                }

            if (player.isSwitchingDevice())
                mark (kSwitchBegan, now);
            else if (moments[kSwitchBegan] >= 0.0)
                mark (kSwitchEnded, now);

            for (const auto& segment : VirtualOutputRecorder::getSegments())
                if (segment.sampleRate == trackRate)
                    mark (kDeviceStarted, segment.startedAtMs);

            std::this_thread::sleep_for (std::chrono::microseconds (100));
        }
    }

    CKavelFilePlayerAudioProcessor& player;
    const double t0;
    const double trackRate;
    std::atomic<bool> done { false };
    std::thread thread;
};

double median (std::vector<double> v)
{
    if (v.empty())
        return -1.0;
    std::sort (v.begin(), v.end());
    return v[v.size() / 2];
}

// Arg 0: the FLAC as it is (96 kHz); 1: up-sampled to 192 kHz while it loads.
void BM_SetPlaylistToFirstSound (benchmark::State& state)
{
    const bool up = state.range (0) != 0;
    const double trackRate = up ? 192000.0 : 96000.0;
    double ratio = 0.0;
    std::array<std::vector<double>, kNumMoments> seen;

    for (auto _ : state)
    {
        // A chain of its own for each start: the device runs at 96 kHz and the
        // player has never played, so nothing of an earlier start goes on.
        state.PauseTiming();
        Chain chain;
        auto& player = *chain.player;
        player.setParam (kFpUpSample, up ? 1 : 0);
        runLoopFor (800);
        state.ResumeTiming();

        CTrackList list;
        CTrack::Ptr track (new CTrack());
        track->setFile (flacFixture().getFullPathName());
        track->m_sampleRate = 96000;
        list.addTrack (track);

        // Ten seconds at the highest rate: room for a slow switch.
        VirtualOutputRecorder::start (2, 10 * 192000);
        resetPeakResident();
        const auto before = peakResidentKb();
        const auto start = nowMs();
        TimelineProbe probe (player, start, up ? trackRate : -1.0);

        player.getPlayList().getParamSet()->getParamValue (kSelectedTrackPlayNow)->setValue (1);
        player.setParam (kFpCurrentFile, 0);
        player.setPlaylist (&list, false);
        probe.mark (kHandOver, nowMs());
        player.setParam (kFpPlayState, kPlayStatePlaying);
        player.getPlayList().getParamSet()->getParamValue (kSelectedTrackPlayNow)->setValue (1);

        auto first = VirtualOutputRecorder::getFirstSound();
        while (first.frame < 0 && nowMs() - start < 20000.0)
        {
            runLoopFor (2);
            first = VirtualOutputRecorder::getFirstSound();
        }

        probe.finish();
        VirtualOutputRecorder::stop();

        if (first.frame < 0)
        {
            state.SkipWithError ("no sound within 20 s");
            break;
        }

        probe.mark (kFirstSound, first.atMs);
        state.SetIterationTime ((first.atMs - start) / 1000.0);
        for (size_t m = 0; m < kNumMoments; ++m)
            if (probe.moments[m] >= 0.0)
                seen[m].push_back (probe.moments[m]);

        auto view = player.getQueueView();
        auto* queued = view != nullptr ? view->get (0) : nullptr;
        while (queued != nullptr && ! queued->m_loaded)
            runLoopFor (20);

        if (auto samples = queued != nullptr ? queued->getSamples() : nullptr)
        {
            const double decodedKb = (double) samples->buffer.getNumChannels() * (double) queued->getLoadedSamples() * 4.0 / 1024.0;
            ratio = (double) (peakResidentKb() - before) / decodedKb;
        }

        player.stopAndWait();
        player.setPlaylist (nullptr, false);
    }

    state.counters["peak_memory_per_decoded_size"] = ratio;

    std::fprintf (benchSummary(), "\nTimeline at %g kHz, ms after setPlaylist (median of %d):\n", trackRate / 1000.0, (int) seen[kFirstSound].size());
    for (size_t m = 0; m < kNumMoments; ++m)
        if (! seen[m].empty())
            std::fprintf (benchSummary(), "  %-20s %8.1f\n", momentNames[m], median (seen[m]));
    std::fflush (stdout);
}

// The loader's own share of the start, without the chain: from the open of the
// file to its first block and to the share decoded before a track starts, as it
// is and converted to 192 kHz.
class IsolatedLoad : public juce::Thread
{
public:
    explicit IsolatedLoad (int rate) : juce::Thread ("bench load"), playbackRate (rate) {}

    void run() override
    {
        start = nowMs();
        cpuStart = threadCpuMs();
        CKavelAudioFile file (flacFixture().getFullPathName(), this);
        relay = new Relay (*this);
        if (! file.open (playbackRate, 0, playbackRate, false, relay, 0.0))
            return;
        opened = nowMs() - start;
        expected = (juce::int64) ((double) file.m_numSamples * playbackRate / file.m_sampleRate);
        juce::AudioSampleBuffer* buffer = nullptr;
        file.readFile (&buffer);
        delete buffer;
    }

    double opened = -1.0, firstBlock = -1.0, startShare = -1.0, startShareCpu = -1.0;

private:
    struct Relay : CKavelAudioFile::KavelAudioCallback
    {
        explicit Relay (IsolatedLoad& o) : owner (o) {}
        void notify (int code, juce::int64 value) override { owner.notify (code, value); }
        IsolatedLoad& owner;
    };

    void notify (int code, juce::int64 value)
    {
        if (code != CKavelAudioFile::kProgress || value <= 0)
            return;
        if (firstBlock < 0.0)
            firstBlock = nowMs() - start;
        if (expected > 0 && (double) value * 100.0 / (double) expected >= 1.5)
        {
            startShare = nowMs() - start;
            startShareCpu = threadCpuMs() - cpuStart;
            signalThreadShouldExit();
        }
    }

    const int playbackRate;
    static double threadCpuMs()
    {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return (double) t.tv_sec * 1000.0 + (double) t.tv_nsec / 1.0e6;
    }

    double start = 0.0, cpuStart = 0.0;
    juce::int64 expected = 0;
    Relay* relay = nullptr; // owned by the audio file
};

void BM_LoaderFirstBlock (benchmark::State& state)
{
    const int rate = (int) state.range (0);
    std::vector<double> opened, first, share, shareCpu;

    for (auto _ : state)
    {
        IsolatedLoad load (rate);
        load.startThread();
        load.waitForThreadToExit (-1);
        state.SetIterationTime (load.startShare / 1000.0);
        opened.push_back (load.opened);
        first.push_back (load.firstBlock);
        share.push_back (load.startShare);
        shareCpu.push_back (load.startShareCpu);
    }

    state.counters["open_ms"] = median (opened);
    state.counters["first_block_ms"] = median (first);
    state.counters["start_share_ms"] = median (share);
    state.counters["start_share_cpu_ms"] = median (shareCpu);
}
} // namespace

BENCHMARK (BM_LoaderFirstBlock)->Arg (96000)->Arg (192000)->Iterations (5)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_SetPlaylistToFirstSound)->Arg (0)->Arg (1)->Iterations (5)->UseManualTime()->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    registerAudioFormats();
    VirtualAudioIODeviceType::setSpeedFactor (1.0);
    flacFixture();

    benchmark::Initialize (&argc, argv);
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();

    fixtureFolder().deleteRecursively();
    return 0;
}
