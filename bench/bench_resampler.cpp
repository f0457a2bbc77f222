// Speed and stop-band rejection of the program's converter against libsoxr's
// very-high-quality preset on the same input: 60 s of stereo, 44.1 -> 192 kHz
// and 96 -> 44.1 kHz, converted per channel in 1024-frame blocks as the loader
// does.
#include "audio/resampler/KavelResampler.h"
#include "tests/audio/resampler/ResamplerTestSignals.h"

#include <benchmark/benchmark.h>
#include <soxr.h>

#include <chrono>
#include <cstdio>

namespace
{
constexpr int kBlock = 1024;
constexpr int kChannels = 2;
constexpr int kSeconds = 60;

using Signal = std::vector<std::vector<float>>;   // planar

Signal makeInput (int rate, int seconds, double frequency)
{
    Signal input (kChannels);
    for (int ch = 0; ch < kChannels; ++ch)
        input[(size_t) ch] = ResamplerTestSignals::sine (frequency * (ch + 1) / 2.0 + 500.0 * ch, rate, rate * seconds);
    return input;
}

Signal convertKavel (int source, int target, const Signal& input)
{
    auto description = createConverter (source, target);
    ResamplerState state;
    const int maxOutput = initConverter (state, *description, kBlock, kChannels);
    const size_t frames = input[0].size();
    Signal output (kChannels);
    for (auto& ch : output)
        ch.reserve ((size_t) ((double) frames * target / source) + (size_t) maxOutput);

    std::vector<float> block ((size_t) maxOutput);
    for (size_t pos = 0; pos < frames; pos += kBlock)
    {
        const int n = (int) std::min<size_t> (kBlock, frames - pos);
        for (int ch = 0; ch < kChannels; ++ch)
        {
            const int written = process (state, ch, input[(size_t) ch].data() + pos, n, block.data());
            output[(size_t) ch].insert (output[(size_t) ch].end(), block.begin(), block.begin() + written);
        }
    }

    for (int ch = 0; ch < kChannels; ++ch)
        for (int written; (written = flush (state, ch, block.data())) >= 0;)
            output[(size_t) ch].insert (output[(size_t) ch].end(), block.begin(), block.begin() + written);

    release (state);
    return output;
}

Signal convertSoxr (int source, int target, const Signal& input)
{
    const auto io = soxr_io_spec (SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    const auto quality = soxr_quality_spec (SOXR_VHQ, 0);
    soxr_error_t error = nullptr;
    soxr_t soxr = soxr_create (source, target, kChannels, &error, &io, &quality, nullptr);
    if (error != nullptr)
        return {};

    const size_t frames = input[0].size();
    const size_t maxOut = (size_t) std::ceil ((double) kBlock * target / source) + 64;
    Signal output (kChannels);
    std::vector<std::vector<float>> block (kChannels, std::vector<float> (maxOut));
    float* outPtrs[kChannels] = { block[0].data(), block[1].data() };

    auto append = [&] (size_t done) {
        for (int ch = 0; ch < kChannels; ++ch)
            output[(size_t) ch].insert (output[(size_t) ch].end(), block[(size_t) ch].begin(), block[(size_t) ch].begin() + (long) done);
    };

    for (size_t pos = 0; pos < frames; pos += kBlock)
    {
        const size_t n = std::min<size_t> (kBlock, frames - pos);
        const float* inPtrs[kChannels] = { input[0].data() + pos, input[1].data() + pos };
        size_t used = 0, done = 0;
        soxr_process (soxr, inPtrs, n, &used, outPtrs, maxOut, &done);
        append (done);
    }

    for (size_t done = 1; done > 0;)
    {
        soxr_process (soxr, nullptr, 0, nullptr, outPtrs, maxOut, &done);
        append (done);
    }

    soxr_delete (soxr);
    return output;
}

using Converter = Signal (*) (int, int, const Signal&);

struct Pair
{
    int source, target;
};

constexpr Pair kPairs[] = { { 44100, 192000 }, { 96000, 44100 } };

void BM_Convert (benchmark::State& state, Converter convert, Pair pair)
{
    const auto input = makeInput (pair.source, kSeconds, 997.0);
    for (auto _ : state)
        benchmark::DoNotOptimize (convert (pair.source, pair.target, input));
    state.SetItemsProcessed (state.iterations() * (int64_t) input[0].size() * kChannels);
}

double secondsFor (Converter convert, Pair pair, const Signal& input)
{
    double best = 1.0e9;
    for (int run = 0; run < 3; ++run)
    {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize (convert (pair.source, pair.target, input));
        best = std::min (best, std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// Worst level, in dB relative to the tone, of everything that is not the tone
// (images, aliases, noise) for tones near the band edge, and of tones above the
// target band that must vanish.
double stopBandRejection (Converter convert, Pair pair)
{
    const int lower = std::min (pair.source, pair.target);
    double worst = -400.0;

    for (double frequency : { 0.9 * lower / 2.0, 0.5 * lower / 2.0 })
    {
        const auto out = convert (pair.source, pair.target, makeInput (pair.source, 1, frequency));
        const auto& y = out[0];
        const size_t edge = (size_t) pair.target / 10;
        worst = std::max (worst, ResamplerTestSignals::fitSine (y, frequency / 2.0, pair.target, edge, y.size() - edge).residualDb);
    }

    if (pair.target < pair.source)
    {
        for (double frequency : { 0.53 * pair.target, 0.9 * pair.source / 2.0 })
        {
            const auto out = convert (pair.source, pair.target, makeInput (pair.source, 1, 2.0 * frequency));
            const auto& y = out[0];
            const size_t edge = (size_t) pair.target / 10;
            worst = std::max (worst, ResamplerTestSignals::rmsDb (y, edge, y.size() - edge, 0.5 / std::sqrt (2.0)));
        }
    }

    return worst;
}

void printComparison()
{
    std::printf ("\n%-18s %12s %12s %10s %16s %16s\n", "conversion", "ours (s)", "soxr VHQ (s)", "ratio", "ours rejection", "soxr rejection");
    for (const auto& pair : kPairs)
    {
        const auto input = makeInput (pair.source, kSeconds, 997.0);
        const double ours = secondsFor (convertKavel, pair, input);
        const double soxr = secondsFor (convertSoxr, pair, input);
        char name[64];
        std::snprintf (name, sizeof (name), "%d -> %d", pair.source, pair.target);
        std::printf ("%-18s %12.3f %12.3f %10.2f %13.1f dB %13.1f dB\n", name, ours, soxr, ours / soxr,
                     stopBandRejection (convertKavel, pair), stopBandRejection (convertSoxr, pair));
    }
    std::printf ("(ratio = our time / soxr's time for %d s of stereo; rejection = worst level of images and aliases)\n", kSeconds);
}
} // namespace

BENCHMARK_CAPTURE (BM_Convert, Kavel_44k1_to_192k, convertKavel, kPairs[0])->Unit (benchmark::kMillisecond)->Iterations (2);
BENCHMARK_CAPTURE (BM_Convert, Soxr_44k1_to_192k, convertSoxr, kPairs[0])->Unit (benchmark::kMillisecond)->Iterations (2);
BENCHMARK_CAPTURE (BM_Convert, Kavel_96k_to_44k1, convertKavel, kPairs[1])->Unit (benchmark::kMillisecond)->Iterations (2);
BENCHMARK_CAPTURE (BM_Convert, Soxr_96k_to_44k1, convertSoxr, kPairs[1])->Unit (benchmark::kMillisecond)->Iterations (2);

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printComparison();
    return 0;
}
