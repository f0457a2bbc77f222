// Speed and stop-band rejection of the program's converter against libsoxr's
// very-high-quality preset on the same input: 60 s of stereo over every pair
// of standard rates the player meets (44.1/48 kHz to and from 88.2 to 192 kHz,
// and 44.1 <-> 48 kHz). Ours is fed both channels of each 1024-frame block at
// once, as the loader does; libsoxr gets its best case: one thread,
// interleaved floats in 1024-frame blocks, every input frame it reports as
// unused fed again. Both write into memory allocated before the clock starts. Run with
// --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true for
// medians; --pairs=44100:192000,96000:44100 picks pairs; --simd=avx2 (or sse2)
// runs ours on narrower vectors than the machine's widest, as on a machine
// without AVX-512.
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

int widthOf (Simd::Level level)
{
    return level == Simd::Level::avx512 ? 8 : level == Simd::Level::avx2 ? 4 : 2;
}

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

// Multiply-adds the chain's direct-form filters take for one channel of the
// job: every output of a stage costs one per tap of its rows.
double multiplyAdds (const Pair& pair, size_t frames)
{
    auto description = createConverter (pair.source, pair.target);
    double samples = (double) frames, total = 0.0;
    for (int s = 0; s < description->numStages; ++s)
    {
        const auto& stage = description->stages[s];
        samples = samples * stage.up / stage.down;
        total += samples * stage.bank->rowLength;
    }
    return total;
}

// Multiply-adds the chain's stage kernels perform for one channel of the job:
// a group of outputs walks its table's whole length, past the taps of its
// first and last outputs, in every lane of its vectors.
double kernelMultiplyAdds (const Pair& pair, size_t frames)
{
    auto description = createConverter (pair.source, pair.target);
    ResamplerState state;
    if (initConverter (state, *description, kBlock, 1, simdLevel) <= 0)
        return 0.0;

    const int width = widthOf (simdLevel);
    double samples = (double) frames, total = 0.0;
    for (int s = 0; s < description->numStages; ++s)
    {
        const auto& stage = description->stages[s];
        const auto& kernel = state.stageKernels[s];
        samples = samples * stage.up / stage.down;
        const double perOutput = kernel.groupOutputs > 0 ? (double) kernel.steps * kernel.vectors * width / kernel.groupOutputs
                                                         : (double) stage.bank->rowLength * (stage.bank->interpolated ? 2 : 1);
        total += samples * perOutput;
    }
    release (state);
    return total;
}

// The machine's multiply-add rate in doubles at the widest SIMD the converter
// uses, with everything in registers: sixteen independent chains.
template <typename V>
__attribute__ ((always_inline)) inline double fmaLoop (int64_t rounds)
{
    V acc[16], step, scale;
    for (int i = 0; i < Simd::widthOf<V>; ++i)
    {
        step[i] = 1.0e-9;
        scale[i] = 0.999999;
    }
    for (auto& a : acc)
        a = step;
    for (int64_t r = 0; r < rounds; ++r)
        for (auto& a : acc)
            a = a * scale + step;
    double sum = 0.0;
    for (auto& a : acc)
        for (int i = 0; i < Simd::widthOf<V>; ++i)
            sum += a[i];
    return sum;
}

__attribute__ ((target ("avx512f,fma"))) double fmaLoopAvx512 (int64_t rounds)
{
    return fmaLoop<Simd::Double8> (rounds);
}

__attribute__ ((target ("avx2,fma"))) double fmaLoopAvx2 (int64_t rounds)
{
    return fmaLoop<Simd::Double4> (rounds);
}

constexpr int64_t kPeakRounds = 50000000;

// The same with one vector loaded from the first-level cache for every
// multiply-add (a table of 240 vectors read in turn, twelve sums in flight): the
// rate of a streaming kernel whose operands cannot all stay in registers.
constexpr int kStreamVectors = 240;
constexpr int64_t kStreamRounds = 800000;

template <typename V>
__attribute__ ((always_inline)) inline double streamLoop (const double* table, int64_t rounds)
{
    constexpr int W = Simd::widthOf<V>;
    V acc[12] {};
    const double sample = 0.999999;
    for (int64_t r = 0; r < rounds; ++r)
    {
        const double* row = table;
        asm ("" : "+r"(row));   // each round reads the table again
        for (int v = 0; v < kStreamVectors; v += 12, row += 12 * W)
            for (int i = 0; i < 12; ++i)
                acc[i] += Simd::load<V> (row + i * W) * sample;
    }
    double sum = 0.0;
    for (auto& a : acc)
        for (int i = 0; i < W; ++i)
            sum += a[i];
    return sum;
}

__attribute__ ((target ("avx512f,fma"))) double streamLoopAvx512 (const double* table, int64_t rounds)
{
    return streamLoop<Simd::Double8> (table, rounds);
}

__attribute__ ((target ("avx2,fma"))) double streamLoopAvx2 (const double* table, int64_t rounds)
{
    return streamLoop<Simd::Double4> (table, rounds);
}

void BM_StreamingPeak (benchmark::State& state)
{
    const auto level = simdLevel;
    const int width = widthOf (level);
    // Rows on cache-line boundaries, as the converter's tables.
    std::vector<double> memory ((size_t) kStreamVectors * (size_t) width + 8, 1.0e-9);
    const double* table = memory.data() + (64 - reinterpret_cast<uintptr_t> (memory.data()) % 64) % 64 / sizeof (double);
    for (auto _ : state)
        benchmark::DoNotOptimize (level == Simd::Level::avx512 ? streamLoopAvx512 (table, kStreamRounds)
                                  : level == Simd::Level::avx2 ? streamLoopAvx2 (table, kStreamRounds)
                                                               : streamLoop<Simd::Double2> (table, kStreamRounds));
    state.counters["multiplyAdds"] = benchmark::Counter ((double) kStreamRounds * kStreamVectors * width, benchmark::Counter::kAvgIterations);
}

void BM_MultiplyAddPeak (benchmark::State& state)
{
    const auto level = simdLevel;
    const int width = widthOf (level);
    for (auto _ : state)
        benchmark::DoNotOptimize (level == Simd::Level::avx512 ? fmaLoopAvx512 (kPeakRounds)
                                  : level == Simd::Level::avx2 ? fmaLoopAvx2 (kPeakRounds)
                                                               : fmaLoop<Simd::Double2> (kPeakRounds));
    state.counters["multiplyAdds"] = benchmark::Counter ((double) kPeakRounds * 16 * width, benchmark::Counter::kAvgIterations);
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

void printComparison (const MedianReporter& times)
{
    // The time our direct-form filters would take at the machine's bare
    // multiply-add peak (no loads, no stores): no kernel of that form can
    // be faster.
    auto rateOf = [&times] (const char* name) {
        const auto* result = times.find (name);
        return result != nullptr && result->cpuSeconds > 0.0 ? result->counters.at ("multiplyAdds") / result->cpuSeconds : 0.0;
    };
    const double peakRate = rateOf ("MultiplyAddPeak");
    const double streamRate = rateOf ("StreamingPeak");

    std::fprintf (benchSummary(), "\nours on %s vectors\n", simdLevel == Simd::Level::avx512 ? "AVX-512" : simdLevel == Simd::Level::avx2 ? "AVX2" : "SSE2");
    std::fprintf (benchSummary(), "%-18s %10s %12s %8s %9s %7s %9s %8s %8s %14s %14s %16s\n", "conversion", "ours (s)", "soxr VHQ (s)", "ratio",
                 "floor (s)", "floor/soxr", "walked", "ours/peak", "needed", "ours rejection", "soxr rejection", "frames ours/soxr");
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
        const double direct = kChannels * multiplyAdds (pair, (size_t) pair.source * kSeconds);
        const double walked = kChannels * kernelMultiplyAdds (pair, (size_t) pair.source * kSeconds);
        const double floor = peakRate > 0.0 ? direct / peakRate : 0.0;
        std::fprintf (benchSummary(), "%-18s %10.3f %12.3f %8.2f %9.3f %10.2f %9.2f %7.0f%% %7.0f%% %11.1f dB %11.1f dB %16s\n", name, ours, soxr,
                     ours / soxr, floor, floor / soxr, walked / direct, peakRate > 0.0 ? 100.0 * walked / ours / peakRate : 0.0,
                     peakRate > 0.0 ? 100.0 * walked / soxr / peakRate : 0.0,
                     stopBandRejection (convertKavel, false, pair), stopBandRejection (convertSoxr, true, pair), frames);
        std::fflush (stdout);
    }

    std::fprintf (benchSummary(), "worst ratio %.2f (ratio = our time / soxr's time for %d s of stereo, medians when run with\n"
                 "--benchmark_repetitions; --benchmark_enable_random_interleaving spreads load bursts over both;\n"
                 "rejection = worst level of images and aliases; frames: both outputs have ceil(in x target / source) frames;\n"
                 "floor = our filters' multiply-adds at this machine's measured peak rate (%.3g per second, registers only);\n"
                 "walked = multiply-adds our stage kernels perform (groups walk past their outputs' taps) over the filters' own;\n"
                 "ours/peak = the rate at which the whole conversion performs them, of the register-only peak;\n"
                 "needed = the rate it would need for soxr's time, of the same peak)\n"
                 "streaming peak: %.3g multiply-adds per second with one vector loaded from the first-level cache for each\n"
                 "(%.0f%% of the register-only peak)\n",
                 worstRatio, kSeconds, peakRate, streamRate, peakRate > 0.0 ? 100.0 * streamRate / peakRate : 0.0);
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

    benchmark::RegisterBenchmark ("MultiplyAddPeak", BM_MultiplyAddPeak)->Unit (benchmark::kMillisecond)->Iterations (1);
    benchmark::RegisterBenchmark ("StreamingPeak", BM_StreamingPeak)->Unit (benchmark::kMillisecond)->Iterations (1);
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
    benchmark::RunSpecifiedBenchmarks (&times);
    benchmark::Shutdown();
    printComparison (times);
    return 0;
}
