// What a track far beyond the loader's memory cap costs: a two-hour 24/192
// FLAC (written once by the ffmpeg tool and kept in the temporary folder)
// loaded through its moving window. Reported per run: the time from open to
// the first playable frames and to a full window, and the process's peak
// resident memory while ten minutes of it play, a seek lands in the middle and
// the last seconds play to the end; beside them what the whole decoded track
// would take.
#include "audio/AudioFormatList.h"
#include "audio/CKavelAudioFile.h"

#include "bench/BenchMemory.h"

#include <juce_events/juce_events.h>

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

namespace
{
constexpr int kRate = 192000;
constexpr juce::int64 kFrames = (juce::int64) kRate * 7200;

juce::File fixture()
{
    static const juce::File file = [] {
        const auto f = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("orvane-bench-two-hours-24-192.flac");
        if (f.getSize() > 0)
            return f;
        // A quiet tone compresses well: about 700 MB instead of several gigabytes.
        juce::ChildProcess ffmpeg;
        ffmpeg.start (juce::StringArray { "ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                          "sine=frequency=997:sample_rate=192000:duration=7200", "-af",
                                          "volume=-40dB,pan=stereo|c0=c0|c1=c0", "-c:a", "flac", "-compression_level", "0",
                                          "-sample_fmt", "s32", "-bits_per_raw_sample", "24", f.getFullPathName() });
        ffmpeg.waitForProcessToFinish (1800000);
        return f;
    }();
    return file;
}


// Holds the window as the player's track does and notes when frames first arrive.
struct Receiver : CKavelAudioFile::KavelAudioCallback
{
    explicit Receiver (double t0) : opened (t0) {}

    void notify (int code, juce::int64 value) override
    {
        if (code == CKavelAudioFile::kProgress && value > 0 && firstFramesMs < 0)
            firstFramesMs = juce::Time::getMillisecondCounterHiRes() - opened;
    }

    TrackWindow* provideWindow (int channels, int frames, juce::int64 total) override
    {
        ring = std::make_unique<juce::AudioSampleBuffer> (channels, frames);
        window = std::make_unique<TrackWindow> (*ring, total);
        return window.get();
    }

    double opened;
    double firstFramesMs = -1.0;
    std::unique_ptr<juce::AudioSampleBuffer> ring;
    std::unique_ptr<TrackWindow> window;
};

// Plays `frames` from `from` as fast as the window fills.
void playThrough (CKavelAudioFile& file, TrackWindow& window, juce::int64 from, juce::int64 frames)
{
    juce::AudioBuffer<float> block (2, 1024);
    for (auto pos = from; pos < std::min (from + frames, window.getTotalFrames());)
    {
        const int n = (int) std::min<juce::int64> (1024, window.getTotalFrames() - pos);
        window.want (pos);
        if (window.read (block, 0, pos, n))
            pos += n;
        window.want (pos);
        file.feedWindow (8);
    }
}

void BM_TwoHours24_192 (benchmark::State& state)
{
    const auto path = fixture().getFullPathName();
    double firstSound = 0, windowFull = 0, played = 0;
    long peakKb = 0;

    for (auto _ : state)
    {
        resetPeakResident();
        const double t0 = juce::Time::getMillisecondCounterHiRes();
        auto* receiver = new Receiver (t0);
        CKavelAudioFile file (path, nullptr);
        if (! file.open (kRate, 0, kRate, false, receiver, 0.0))
        {
            state.SkipWithError ("the fixture did not open");
            return;
        }
        juce::AudioSampleBuffer* buffer = nullptr;
        file.readFile (&buffer);
        std::unique_ptr<juce::AudioSampleBuffer> owned (buffer);
        windowFull = juce::Time::getMillisecondCounterHiRes() - t0;
        firstSound = receiver->firstFramesMs;
        if (! file.isWindowed())
        {
            state.SkipWithError ("the track was not played through a window");
            return;
        }

        const double p0 = juce::Time::getMillisecondCounterHiRes();
        auto& window = *receiver->window;
        playThrough (file, window, 0, (juce::int64) kRate * 600);
        playThrough (file, window, kFrames / 2, (juce::int64) kRate * 10);
        playThrough (file, window, kFrames - (juce::int64) kRate * 5, (juce::int64) kRate * 5);
        played = juce::Time::getMillisecondCounterHiRes() - p0;
        peakKb = peakResidentKb();
        state.SetIterationTime (firstSound / 1000.0);
    }

    state.counters["first_sound_ms"] = firstSound;
    state.counters["window_full_ms"] = windowFull;
    state.counters["play_10min_seek_end_ms"] = played;
    state.counters["peak_rss_MiB"] = (double) peakKb / 1024.0;
    state.counters["window_MiB"] = (double) CKavelAudioFile::kWindowBytes / 1048576.0;
    state.counters["whole_track_MiB"] = (double) kFrames * 2 * 4 / 1048576.0;
}
} // namespace

BENCHMARK (BM_TwoHours24_192)->Iterations (3)->UseManualTime()->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI framework;
    registerAudioFormats();
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    clearAudioFormats();
    return 0;
}
