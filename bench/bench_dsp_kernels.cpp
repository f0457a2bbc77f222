// Cost of the signal kernels of the equaliser and the output stage on stereo
// 192 kHz blocks of 512, against a cascade of the framework's biquads with as
// many second-order sections, and the share of one core the whole chain needs
// at 384 kHz.
#include "audio/dsp/KavelEQ.h"
#include "audio/dsp/KavelMeter.h"
#include "audio/dsp/KavelPCM.h"

#include <juce_dsp/juce_dsp.h>

#include "MedianReporter.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace
{
constexpr int kBlock = 512;
constexpr int kChannels = 2;
constexpr double kRate = 192000.0;
// Printed in the summary heading only. The real number follows from the four bands and the order
// of 4 set in makeEqualiser and from the loops of the biquad benchmark, so these have to change
// together.
constexpr int kSections = 16; // four bands of four sections

// Nanoseconds per channel-sample of each measurement, for the summary.
std::map<std::string, double>& results()
{
    static std::map<std::string, double> r;
    return r;
}

// The second channel's slow sine is shifted by one radian, so the channels differ. The peak cannot
// exceed 0.6, and the values are the same on every run.
template <typename Sample>
std::vector<std::vector<Sample>> programme()
{
    std::vector<std::vector<Sample>> channels (kChannels, std::vector<Sample> (kBlock));
    for (int c = 0; c < kChannels; ++c)
        for (int i = 0; i < kBlock; ++i)
            channels[(size_t) c][(size_t) i] = (Sample) (0.4 * std::sin (0.013 * i + c) + 0.2 * std::sin (0.31 * i));
    return channels;
}

// Hands over the address of its own by-value copy, which is gone once this call returns.
void set (DSPplugin& k, int id, float value) { k.setParameter (id, &value); }

// One instance handles one channel, so the benchmarks make one per channel. The same settings also
// supply the coefficients for the biquad cascade, which keeps the two comparable.
std::unique_ptr<KavelEQ> makeEqualiser()
{
    auto eq = std::make_unique<KavelEQ>();
    eq->reset();
    eq->setSampleRate ((float) kRate);
    struct Band { int type; float hz; float gain; };
    const Band bands[4] = { { kEQPresence, 80.0f, 4.0f }, { kEQPresence, 1200.0f, -3.0f },
                            { kEQBandStop, 6000.0f, 0.0f }, { kEQLoPass, 30000.0f, 0.0f } };
    for (int b = 0; b < 4; ++b)
    {
        set (*eq, KavelEQ::bandParameter (b, KavelEQ::kParamType), (float) bands[b].type);
        set (*eq, KavelEQ::bandParameter (b, KavelEQ::kParamFrequency), bands[b].hz);
        set (*eq, KavelEQ::bandParameter (b, KavelEQ::kParamGain), bands[b].gain);
        set (*eq, KavelEQ::bandParameter (b, KavelEQ::kParamQ), 1.5f);
        set (*eq, KavelEQ::bandParameter (b, KavelEQ::kParamOrder), 4.0f);
    }
    // Let the bands fade in so the measurement runs the steady filters.
    std::vector<double> silence (kBlock, 0.0);
    // 200 blocks of 512 are 102400 samples, about 0.53 s at 192 kHz.
    for (int i = 0; i < 200; ++i)
        eq->process (silence.data(), silence.data(), kBlock);
    return eq;
}

std::unique_ptr<KavelPCM> makeGainAndDither()
{
    auto pcm = std::make_unique<KavelPCM>();
    pcm->setSampleRate ((float) kRate);
    set (*pcm, KavelPCM::kParamDitherType, (float) KavelPCM::kDitherRectangularShaped);
    set (*pcm, KavelPCM::kParamNoiseShapingFrequency, 9000.0f);
    set (*pcm, KavelPCM::kParamReleaseTime, 100.0f);
    set (*pcm, KavelPCM::kParamWordLength, 24.0f);
    set (*pcm, KavelPCM::kParamGain, -1.0f);
    set (*pcm, KavelPCM::kParamRequantise, 1.0f);
    return pcm;
}

std::unique_ptr<KavelMeter> makeMeter()
{
    auto meter = std::make_unique<KavelMeter>();
    meter->setSampleRate ((float) kRate);
    set (*meter, KavelMeter::kParamReleaseTime, 300.0f);
    set (*meter, KavelMeter::kParamHoldTime, 1.0f);
    return meter;
}

// Runs body once per iteration over stereo blocks and records ns per sample.
template <typename Body>
void measure (benchmark::State& state, const char* name, Body&& body)
{
    // Wall time summed around body alone, apart from the library's own timing, so setup in the
    // callers is not in the figure.
    double seconds = 0.0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        body();
        seconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    }
    // A sample here is one value of one channel: 1000 iterations give 1000 * 512 * 2 = 1024000
    // samples, and 0.01024 s for them is 10 ns each.
    const double samples = (double) state.iterations() * kBlock * kChannels;
    const double ns = seconds * 1e9 / samples;
    // A later run under the same name overwrites the earlier one, so the closing summary shows the
    // last run, not a median of repetitions.
    results()[name] = ns;
    state.counters["ns_per_sample"] = ns;
    state.SetItemsProcessed ((int64_t) samples);
}

// The processors run the float form; the double form compares with the
// framework's double-precision biquads.
template <typename Sample>
void BM_KavelEQFourBandsOfFourSections (benchmark::State& state)
{
    std::unique_ptr<KavelEQ> eq[kChannels] = { makeEqualiser(), makeEqualiser() };
    auto audio = programme<Sample>();
    // main looks results up by these exact strings, so a name changed here must be changed there
    // as well.
    measure (state, std::is_same<Sample, float>::value ? "KavelEQ float" : "KavelEQ double", [&]
    {
        // Works in place, so each pass filters the output of the pass before.
        for (int c = 0; c < kChannels; ++c)
            eq[c]->process (audio[(size_t) c].data(), audio[(size_t) c].data(), kBlock);
        benchmark::DoNotOptimize (audio[0][0]);
    });
}

// The same number of second-order sections as the framework's biquads, with
// the transfer functions the equaliser designed.
void BM_JuceIIRCascadeSixteenSections (benchmark::State& state)
{
    // Never processes audio in the timed part; it is only asked for its designed sections.
    auto eq = makeEqualiser();
    std::vector<juce::dsp::IIR::Filter<double>> filters[kChannels];
    for (auto& chain : filters)
    {
        for (int b = 0; b < 4; ++b)
        {
            EQSectionRecord records[4];
            // Fills one record per section of band b, so the array needs room for all four. Four
            // bands then give each channel its 16 filters.
            eq->getParameter (b, records);
            for (const auto& r : records)
                chain.emplace_back (new juce::dsp::IIR::Coefficients<double> (r.b0, r.b1, r.b2, 1.0, r.a1, r.a2));
        }
        // Clears the filter's delay memory and sizes it for its order before the clock starts.
        for (auto& f : chain)
            f.reset();
    }

    auto audio = programme<double>();
    measure (state, "juce IIR cascade double", [&]
    {
        for (int c = 0; c < kChannels; ++c)
        {
            // The block only refers to this pointer array and the samples behind it, so both must
            // outlive it. The replacing context writes back into the same samples, which makes
            // each filter feed the next.
            double* channel[] = { audio[(size_t) c].data() };
            juce::dsp::AudioBlock<double> block (channel, 1, (size_t) kBlock);
            juce::dsp::ProcessContextReplacing<double> context (block);
            for (auto& f : filters[c])
                f.process (context);
        }
        benchmark::DoNotOptimize (audio[0][0]);
    });
}

void BM_KavelPCMShapedDither (benchmark::State& state)
{
    std::unique_ptr<KavelPCM> pcm[kChannels] = { makeGainAndDither(), makeGainAndDither() };
    auto audio = programme<float>();
    measure (state, "KavelPCM float", [&]
    {
        for (int c = 0; c < kChannels; ++c)
            pcm[c]->process (audio[(size_t) c].data(), audio[(size_t) c].data(), kBlock);
        benchmark::DoNotOptimize (audio[0][0]);
        // Part of the timed body, so these 1024 multiplications are in the figure. The factor
        // compounds over passes: after 1000 of them it alone leaves about 0.37 of the level.
        for (int c = 0; c < kChannels; ++c)
            for (auto& v : audio[(size_t) c])
                v *= 0.999f; // keep the programme from saturating
    });
}

void BM_KavelMeter (benchmark::State& state)
{
    std::unique_ptr<KavelMeter> meter[kChannels] = { makeMeter(), makeMeter() };
    auto audio = programme<float>();
    KavelMeter::Reading reading;
    int blocks = 0;
    measure (state, "KavelMeter float", [&]
    {
        for (int c = 0; c < kChannels; ++c)
            meter[c]->process (audio[(size_t) c].data(), audio[(size_t) c].data(), kBlock);
        // Reads the meters once per 32 blocks, which is 16384 samples or about 85 ms of audio at
        // 192 kHz. Both write to the same reading, so the second channel's values remain.
        if (++blocks % 32 == 0)
            for (auto& m : meter)
                m->getParameter (0, &reading);
        benchmark::DoNotOptimize (reading);
    });
}

void BM_OutputChainEqualiserGainDitherMeter (benchmark::State& state)
{
    std::unique_ptr<KavelEQ> eq[kChannels] = { makeEqualiser(), makeEqualiser() };
    std::unique_ptr<KavelPCM> pcm[kChannels] = { makeGainAndDither(), makeGainAndDither() };
    std::unique_ptr<KavelMeter> meter[kChannels] = { makeMeter(), makeMeter() };
    const auto source = programme<float>();
    auto audio = source;
    // Every pass starts from a fresh copy of the source, so levels do not drift between passes;
    // the copy is timed too. The meter comes last and therefore sees the equalised, dithered
    // signal.
    measure (state, "chain float", [&]
    {
        for (int c = 0; c < kChannels; ++c)
        {
            float* data = audio[(size_t) c].data();
            std::copy (source[(size_t) c].begin(), source[(size_t) c].end(), data);
            eq[c]->process (data, data, kBlock);
            pcm[c]->process (data, data, kBlock);
            meter[c]->process (data, data, kBlock);
        }
        benchmark::DoNotOptimize (audio[0][0]);
    });
}
} // namespace

BENCHMARK_TEMPLATE (BM_KavelEQFourBandsOfFourSections, float);
BENCHMARK_TEMPLATE (BM_KavelEQFourBandsOfFourSections, double);
BENCHMARK (BM_JuceIIRCascadeSixteenSections);
BENCHMARK (BM_KavelPCMShapedDither);
BENCHMARK (BM_KavelMeter);
BENCHMARK (BM_OutputChainEqualiserGainDitherMeter);

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    // Initialize removes the flags it knows from argv, so whatever is left besides the program
    // name stops the run with exit code 1.
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    // Its constructor also points benchSummary() at the right stream, so it has to exist before
    // the summary is printed.
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();

    auto& r = results();
    std::fprintf (benchSummary(), "\nSummary (stereo, blocks of %d, %d second-order sections per channel):\n", kBlock, kSections);
    for (const auto& [name, ns] : r)
        std::fprintf (benchSummary(), "  %-26s %8.2f ns per sample\n", name.c_str(), ns);
    // The counts are checked first because operator[] would insert a missing name with 0.0 and the
    // ratio would be meaningless. A filtered run simply prints fewer lines.
    if (r.count ("KavelEQ double") != 0 && r.count ("juce IIR cascade double") != 0)
        std::fprintf (benchSummary(), "  equaliser / framework biquad cascade (double): %.2f\n", r["KavelEQ double"] / r["juce IIR cascade double"]);
    // Applies the cost per sample measured with 192 kHz settings to twice the rate. At 10 ns the
    // share is 0.00768, printed as 0.8 % and 130x.
    if (r.count ("chain float") != 0)
    {
        // Stereo at 384 kHz: 768000 samples per second of audio.
        const double share = r["chain float"] * 768000.0 * 1e-9;
        std::fprintf (benchSummary(), "  whole chain at 384 kHz stereo: %.1f %% of one core (%.0fx faster than real time)\n", share * 100.0, 1.0 / share);
    }
    return 0;
}
