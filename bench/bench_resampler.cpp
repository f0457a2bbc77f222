// Speed and stop-band rejection of the program's converter against libsoxr's
// very-high-quality preset on the same input: 60 s of stereo over every pair
// of standard rates the player meets (44.1/48 kHz to and from 88.2 to 192 kHz,
// and 44.1 <-> 48 kHz). Ours is fed both channels of each 1024-frame block at
// once, as the loader does; libsoxr gets its best case: one thread,
// interleaved floats in 1024-frame blocks, every input frame it reports as
// unused fed again. Both write into memory allocated before the clock starts. Run with
// --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true (and
// pinned to one core: taskset -c N) for medians; --pairs=44100:192000,96000:44100
// picks pairs; --simd=avx2 (or sse2) runs ours on narrower vectors than the
// machine's widest, as on a machine without AVX-512.
#include "audio/resampler/KavelResampler.h"
#include "audio/SimdVectors.h"
#include "tests/audio/resampler/ResamplerTestSignals.h"

#include "MedianReporter.h"

#include <benchmark/benchmark.h>
#include <soxr.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>

namespace
{
constexpr int kBlock = 1024;
constexpr int kChannels = 2;
constexpr int kSeconds = 60;

using Signal = std::vector<std::vector<float>>;   // planar

// Input in both layouts, and output memory for either converter.
struct Job
{
    int source = 0, target = 0;
    Signal planar;
    std::vector<float> interleaved;
    Signal planarOut;
    std::vector<float> interleavedOut;
    size_t outFrames = 0;

    size_t frames() const { return planar[0].size(); }
    int64_t expectedFrames() const { return (int64_t) std::ceil ((double) frames() * target / source); }
};

Job makeJob (int source, int target, int seconds, double frequency)
{
    Job job;
    job.source = source;
    job.target = target;
    job.planar.resize (kChannels);
    for (int ch = 0; ch < kChannels; ++ch)
        job.planar[(size_t) ch] = ResamplerTestSignals::sine (frequency * (ch + 1) / 2.0 + 500.0 * ch, source, source * seconds);

    const size_t frames = job.frames();
    job.interleaved.resize (frames * kChannels);
    for (size_t i = 0; i < frames; ++i)
        for (int ch = 0; ch < kChannels; ++ch)
            job.interleaved[i * kChannels + (size_t) ch] = job.planar[(size_t) ch][i];

    const size_t room = (size_t) job.expectedFrames() + 2 * (size_t) kBlock * 16;
    job.planarOut.assign (kChannels, std::vector<float> (room));
    job.interleavedOut.assign (room * kChannels, 0.0f);
    return job;
}

// The vector width ours runs on (--simd=...).
Simd::Level simdLevel = Simd::getSimdLevel();

// Converts job.planar into job.planarOut; returns the frames written.
size_t convertKavel (Job& job)
{
    auto description = createConverter (job.source, job.target);
    ResamplerState state;
    const int maxOutput = initConverter (state, *description, kBlock, kChannels, simdLevel);
    const size_t frames = job.frames();
    const size_t room = job.planarOut[0].size();
    size_t written[kChannels] {};

    for (size_t pos = 0; pos < frames && written[0] + (size_t) maxOutput <= room; pos += kBlock)
    {
        const int n = (int) std::min<size_t> (kBlock, frames - pos);
        const float* in[kChannels];
        float* out[kChannels];
        for (int ch = 0; ch < kChannels; ++ch)
        {
            in[ch] = job.planar[(size_t) ch].data() + pos;
            out[ch] = job.planarOut[(size_t) ch].data() + written[ch];
        }
        const int got = processChannels (state, in, n, out);
        for (int ch = 0; ch < kChannels; ++ch)
            written[ch] += (size_t) std::max (0, got);
    }

    for (int ch = 0; ch < kChannels; ++ch)
        for (int n; written[ch] + (size_t) maxOutput <= room
                    && (n = flush (state, ch, job.planarOut[(size_t) ch].data() + written[ch])) >= 0;)
            written[ch] += (size_t) n;

    release (state);
    return job.outFrames = std::min (written[0], written[1]);
}

size_t convertSoxr (Job& job)
{
    const auto io = soxr_io_spec (SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const auto quality = soxr_quality_spec (SOXR_VHQ, 0);
    const auto runtime = soxr_runtime_spec (1);
    soxr_error_t error = nullptr;
    soxr_t soxr = soxr_create (job.source, job.target, kChannels, &error, &io, &quality, &runtime);
    if (error != nullptr)
        return job.outFrames = 0;

    const size_t frames = job.frames();
    const size_t room = job.interleavedOut.size() / kChannels;
    const float* in = job.interleaved.data();
    float* out = job.interleavedOut.data();
    size_t inPos = 0, outPos = 0;

    while (inPos < frames && outPos < room)
    {
        size_t used = 0, done = 0;
        soxr_process (soxr, in + inPos * kChannels, std::min<size_t> (kBlock, frames - inPos), &used,
                      out + outPos * kChannels, room - outPos, &done);
        inPos += used;
        outPos += done;
    }

    for (size_t done = 1; done > 0 && outPos < room;)
    {
        soxr_process (soxr, nullptr, 0, nullptr, out + outPos * kChannels, room - outPos, &done);
        outPos += done;
    }

    soxr_delete (soxr);
    return job.outFrames = outPos;
}

// The first channel of what a converter wrote.
std::vector<float> firstChannel (const Job& job, bool interleaved)
{
    std::vector<float> y (job.outFrames);
    for (size_t i = 0; i < job.outFrames; ++i)
        y[i] = interleaved ? job.interleavedOut[i * kChannels] : job.planarOut[0][i];
    return y;
}

using Converter = size_t (*) (Job&);

struct Pair
{
    int source, target;
};

constexpr Pair kPairs[] = {
    { 44100, 88200 }, { 44100, 96000 }, { 44100, 176400 }, { 44100, 192000 },
    { 48000, 88200 }, { 48000, 96000 }, { 48000, 176400 }, { 48000, 192000 },
    { 88200, 44100 }, { 96000, 44100 }, { 176400, 44100 }, { 192000, 44100 },
    { 88200, 48000 }, { 96000, 48000 }, { 176400, 48000 }, { 192000, 48000 },
    { 44100, 48000 }, { 48000, 44100 },
};

// Output lengths of the last timed run of each converter, per pair.
std::map<std::string, size_t> framesWritten;

void BM_Convert (benchmark::State& state, Converter convert, Pair pair, std::string name)
{
    auto job = makeJob (pair.source, pair.target, kSeconds, 997.0);
    for (auto _ : state)
        benchmark::DoNotOptimize (convert (job));
    state.SetItemsProcessed (state.iterations() * (int64_t) job.frames() * kChannels);
    framesWritten[name] = job.outFrames;
}

// The stages of a pair's chain that run by transforms, by their ratios
// ("1/2 7/8"), or "-" when every stage runs in direct form.
std::string transformStages (const Pair& pair)
{
    auto description = createConverter (pair.source, pair.target);
    ResamplerState state;
    std::string stages;
    if (initConverter (state, *description, kBlock, kChannels, simdLevel) > 0)
        for (int s = 0; s < description->numStages; ++s)
            if (state.stageKernels[s].fft != nullptr)
                stages += (stages.empty() ? "" : " ") + std::to_string (description->stages[s].up) + "/"
                        + std::to_string (description->stages[s].down);
    release (state);
    return stages.empty() ? "-" : stages;
}

// The machine's load average over the last minute, as the kernel counts it.
double loadAverage()
{
    double load = -1.0;
    if (auto* file = std::fopen ("/proc/loadavg", "r"))
    {
        if (std::fscanf (file, "%lf", &load) != 1)
            load = -1.0;
        std::fclose (file);
    }
    return load;
}

// Worst level, in dB relative to the tone, of everything that is not the tone
// (images, aliases, noise) for tones near the band edge, and of tones above the
// target band that must vanish.
double stopBandRejection (Converter convert, bool interleaved, Pair pair)
{
    const int lower = std::min (pair.source, pair.target);
    const size_t edge = (size_t) pair.target / 10;
    double worst = -400.0;

    for (double frequency : { 0.9 * lower / 2.0, 0.5 * lower / 2.0 })
    {
        auto job = makeJob (pair.source, pair.target, 1, frequency);
        convert (job);
        const auto y = firstChannel (job, interleaved);
        worst = std::max (worst, ResamplerTestSignals::fitSine (y, frequency / 2.0, pair.target, edge, y.size() - edge).residualDb);
    }

    if (pair.target < pair.source)
    {
        // Just above the stop-band edge and, where it lies higher, near the
        // source's Nyquist frequency.
        for (double frequency : { 0.53 * pair.target, 0.9 * pair.source / 2.0 })
        {
            if (frequency < 0.53 * pair.target)
                continue;
            auto job = makeJob (pair.source, pair.target, 1, 2.0 * frequency);
            convert (job);
            const auto y = firstChannel (job, interleaved);
            worst = std::max (worst, ResamplerTestSignals::rmsDb (y, edge, y.size() - edge, 0.5 / std::sqrt (2.0)));
        }
    }

    return worst;
}

// Pairs named on the command line as --pairs=44100:192000,96000:44100 (all
// pairs when none are named).
std::vector<Pair> selectedPairs;

bool isSelected (const Pair& pair)
{
    if (selectedPairs.empty())
        return true;
    for (const auto& p : selectedPairs)
        if (p.source == pair.source && p.target == pair.target)
            return true;
    return false;
}

std::string pairName (const char* converter, const Pair& pair)
{
    return std::string (converter) + "/" + std::to_string (pair.source) + "_to_" + std::to_string (pair.target);
}

size_t framesOf (const std::string& name)
{
    for (const auto& [key, value] : framesWritten)
        if (key.rfind (name, 0) == 0)
            return value;
    return 0;
}

void printComparison (const MedianReporter& times, double loadBefore)
{
    std::fprintf (benchSummary(), "\nours on %s vectors; load average %.1f before the runs, %.1f after\n",
                  simdLevel == Simd::Level::avx512 ? "AVX-512" : simdLevel == Simd::Level::avx2 ? "AVX2" : "SSE2", loadBefore, loadAverage());
    std::fprintf (benchSummary(), "%-18s %10s %12s %8s %12s %14s %14s %16s\n", "conversion", "ours (s)", "soxr VHQ (s)", "ratio",
                  "transforms", "ours rejection", "soxr rejection", "frames ours/soxr");
    double worstRatio = 0.0;

    for (const auto& pair : kPairs)
    {
        if (! isSelected (pair))
            continue;

        const auto* oursResult = times.find (pairName ("Kavel", pair));
        const auto* soxrResult = times.find (pairName ("Soxr", pair));
        const double ours = oursResult != nullptr ? oursResult->cpuSeconds : 0.0;
        const double soxr = soxrResult != nullptr ? soxrResult->cpuSeconds : 0.0;
        const size_t oursFrames = framesOf (pairName ("Kavel", pair)), soxrFrames = framesOf (pairName ("Soxr", pair));
        if (ours <= 0.0 || soxr <= 0.0)
            continue;

        const int64_t expected = (int64_t) std::ceil ((double) pair.source * kSeconds * pair.target / pair.source);
        const bool lengthsOk = std::llabs ((int64_t) oursFrames - expected) <= 1 && std::llabs ((int64_t) soxrFrames - expected) <= 1;
        char name[64], frames[64];
        std::snprintf (name, sizeof (name), "%d -> %d", pair.source, pair.target);
        std::snprintf (frames, sizeof (frames), "%s", lengthsOk ? "ok" : "WRONG");
        if (! lengthsOk)
            std::snprintf (frames, sizeof (frames), "%zu/%zu!=%lld", oursFrames, soxrFrames, (long long) expected);
        worstRatio = std::max (worstRatio, ours / soxr);
        std::fprintf (benchSummary(), "%-18s %10.3f %12.3f %8.2f %12s %11.1f dB %11.1f dB %16s\n", name, ours, soxr, ours / soxr,
                      transformStages (pair).c_str(), stopBandRejection (convertKavel, false, pair), stopBandRejection (convertSoxr, true, pair),
                      frames);
        std::fflush (stdout);
    }

    std::fprintf (benchSummary(), "worst ratio %.2f (ratio = our time / soxr's time for %d s of stereo, medians when run with\n"
                  "--benchmark_repetitions; --benchmark_enable_random_interleaving spreads load bursts over both;\n"
                  "transforms = our stages computed by fast convolution, the others in direct form;\n"
                  "rejection = worst level of images and aliases; frames: both outputs have ceil(in x target / source) frames)\n",
                  worstRatio, kSeconds);
}
} // namespace

int main (int argc, char** argv)
{
    // Take --pairs=... out before the benchmark library sees the arguments.
    int kept = 1;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg.rfind ("--simd=", 0) == 0)
        {
            const auto name = arg.substr (7);
            const auto wanted = name == "sse2" ? Simd::Level::sse2 : name == "avx2" ? Simd::Level::avx2 : Simd::Level::avx512;
            simdLevel = std::min (wanted, Simd::getSimdLevel());
            continue;
        }
        if (arg.rfind ("--pairs=", 0) != 0)
        {
            argv[kept++] = argv[i];
            continue;
        }
        std::stringstream list (arg.substr (8));
        for (std::string item; std::getline (list, item, ',');)
        {
            Pair pair {};
            if (std::sscanf (item.c_str(), "%d:%d", &pair.source, &pair.target) == 2)
                selectedPairs.push_back (pair);
        }
    }
    argc = kept;

    for (const auto& pair : kPairs)
        if (isSelected (pair))
            for (const auto& [name, convert] : { std::pair { "Kavel", convertKavel }, std::pair { "Soxr", convertSoxr } })
                benchmark::RegisterBenchmark (pairName (name, pair).c_str(), BM_Convert, convert, pair, pairName (name, pair))
                    ->Unit (benchmark::kMillisecond)
                    ->Iterations (1);

    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    MedianReporter times;
    const double loadBefore = loadAverage();
    benchmark::RunSpecifiedBenchmarks (&times);
    benchmark::Shutdown();
    printComparison (times, loadBefore);
    return 0;
}
