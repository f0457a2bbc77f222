// Conversion quality over source/target pairs: a sine keeps its frequency,
// level and timing, the pass band is flat, images and aliases of tones in the
// band stay below -140 dB (about the noise of a float output), tones above the
// target band below -120 dB, and the output is the one the stage filters define (a plain
// direct-form reference kept here, which the fast paths must match).
#include "ResamplerTestSignals.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
using namespace ResamplerTestSignals;

// What is left of a converted tone besides the tone itself, at most.
constexpr double kImagesDb = -140.0;

// The chain computed the slow and obvious way over a whole signal: every stage
// is its zero-phase prototype h (2 len + 1 taps, centre at len) applied to the
// zero-stuffed input and kept every M-th sample, z[n] = gain * sum over i of
// h[n M - i L + len] x[i], with time 0 the input's first sample; a stage's
// output starts `delay` samples before time 0 and the last stage's output from
// time 0 is what the converter hands out. Stages with interpolated rows have
// no coefficient list and are not covered.
std::vector<double> referenceConvert (const ResamplerDescription& description, const std::vector<float>& input)
{
    std::vector<double> x (input.begin(), input.end());
    int64_t first = 0;   // time of x[0]
    int64_t up = 1, down = 1;

    for (int s = 0; s < description.numStages; ++s)
    {
        const auto& stage = description.stages[s];
        const int64_t len = stage.len, L = stage.up, M = stage.down;
        auto h = [&stage, len] (int64_t k) { return stage.coefficients[(size_t) (k <= len ? k : 2 * len - k)]; };

        // Every output the input reaches, from the first to the last.
        const int64_t last = first + (int64_t) x.size() - 1;
        const int64_t begin = -((len - L * first) / M);   // floor ((L first - len) / M) for first <= 0
        const int64_t end = (last * L + len) / M + 1;
        std::vector<double> z ((size_t) (end - begin), 0.0);

        for (int64_t n = begin; n < end; ++n)
        {
            // Inputs i with 0 <= n M - i L + len <= 2 len.
            const int64_t iLow = std::max (first, (n * M - len + L - 1 + L * 1000000) / L - 1000000);
            const int64_t iHigh = std::min (last, (n * M + len + L * 1000000) / L - 1000000);
            double sum = 0.0;
            for (int64_t i = iLow; i <= iHigh; ++i)
                sum += h (n * M - i * L + len) * x[(size_t) (i - first)];
            z[(size_t) (n - begin)] = stage.gain * sum;
        }

        x = std::move (z);
        first = begin;
        up *= L;
        down *= M;
    }

    const auto wanted = (int64_t) ((input.size() * up + (size_t) down - 1) / (size_t) down);
    std::vector<double> output ((size_t) wanted, 0.0);
    for (int64_t n = 0; n < wanted; ++n)
        if (n - first < (int64_t) x.size())
            output[(size_t) n] = x[(size_t) (n - first)];
    return output;
}

bool hasCoefficientLists (const ResamplerDescription& description)
{
    for (int s = 0; s < description.numStages; ++s)
        if (description.stages[s].coefficients.empty())
            return false;
    return true;
}

struct RatePair
{
    int source, target;
};

std::ostream& operator<< (std::ostream& os, const RatePair& p)
{
    return os << p.source << "->" << p.target;
}

class ResamplerQuality : public ::testing::TestWithParam<RatePair>
{
protected:
    // Converts a sine and fits it at the expected output frequency, away from
    // the edges where the signal switches on and off.
    SineFit convertAndFit (double frequency)
    {
        const auto [source, target] = GetParam();
        const int length = source / 4;
        const auto output = convert (source, target, sine (frequency, source, length));
        const size_t edge = (size_t) target / 20;
        EXPECT_GT (output.size(), 3 * edge);
        return fitSine (output, frequency, target, edge, output.size() - edge);
    }

    // The upper end of the band that must pass untouched: 20 kHz, or less for
    // sources whose own band ends lower.
    double passBandEdge() const
    {
        const auto [source, target] = GetParam();
        return std::min (20000.0, 0.85 * std::min (source, target) / 2.0);
    }
};

TEST_P (ResamplerQuality, SineKeepsFrequencyLevelAndTiming)
{
    const auto fit = convertAndFit (997.0);
    EXPECT_NEAR (20.0 * std::log10 (fit.amplitude / 0.5), 0.0, 0.01);
    EXPECT_NEAR (fit.phase, 0.0, 1.0e-4);   // the start-up delay is removed exactly
    EXPECT_LT (fit.residualDb, kImagesDb);
}

TEST_P (ResamplerQuality, PassBandIsFlatAndFreeOfImages)
{
    const double edge = passBandEdge();
    for (double frequency : { 20.0, 100.0, 1000.0, 0.25 * edge, 0.5 * edge, 0.75 * edge, 0.9 * edge, edge })
    {
        const auto fit = convertAndFit (frequency);
        EXPECT_NEAR (20.0 * std::log10 (fit.amplitude / 0.5), 0.0, 0.01) << frequency << " Hz";
        // Everything but the tone: images and aliases of a near-Nyquist tone included.
        EXPECT_LT (fit.residualDb, kImagesDb) << frequency << " Hz";
    }
}

// The converter's output equals the reference within 1e-6 of full scale for a
// mixture of the quality signals (low, mid and band-edge tones, a tone above the
// target band) with noise, fed in blocks of the player's size and of an odd size,
// on every vector width the machine can run.
TEST_P (ResamplerQuality, OutputMatchesTheDirectFormReference)
{
    const auto [source, target] = GetParam();
    auto description = createConverter (source, target);
    ASSERT_NE (description, nullptr);
    if (! hasCoefficientLists (*description))
        GTEST_SKIP() << "interpolated rows";

    const int length = source / 4;
    std::vector<float> input ((size_t) length);
    std::mt19937 random (7);
    std::uniform_real_distribution<float> noise (-0.05f, 0.05f);
    const double lower = std::min (source, target) / 2.0;
    for (int i = 0; i < length; ++i)
        input[(size_t) i] = (float) (0.2 * std::sin (2.0 * M_PI * 997.0 * i / source)
                                     + 0.2 * std::sin (2.0 * M_PI * 0.9 * lower * i / source)
                                     + 0.2 * std::sin (2.0 * M_PI * 0.95 * source / 2.0 * i / source))
                                + noise (random);

    const auto expected = referenceConvert (*description, input);
    for (auto level : availableSimdLevels())
        for (int blockLength : { 1024, 333 })
        {
            const auto output = convert (source, target, input, blockLength, level);
            ASSERT_EQ (output.size(), expected.size()) << simdLevelName (level) << ", block " << blockLength;
            double worst = 0.0;
            size_t where = 0;
            for (size_t n = 0; n < output.size(); ++n)
                if (std::abs (output[n] - expected[n]) > worst)
                    worst = std::abs (output[n] - expected[n]), where = n;
            EXPECT_LE (worst, 1.0e-6) << simdLevelName (level) << ", block " << blockLength << ", sample " << where;
        }
}

// Going down: what lies above the target's band must not fold back into it.
class ResamplerStopBand : public ::testing::TestWithParam<RatePair>
{
};

TEST_P (ResamplerStopBand, TonesAboveTheTargetBandAreRemoved)
{
    const auto [source, target] = GetParam();

    // Just above the converter's stop-band edge (1.02 x the target's Nyquist
    // frequency) and, where it lies higher, near the source's Nyquist frequency.
    for (double frequency : { 0.53 * target, 0.9 * source / 2.0 })
    {
        if (frequency < 0.53 * target || frequency >= 0.5 * source)
            continue;

        const auto output = convert (source, target, sine (frequency, source, source / 4));
        const size_t edge = (size_t) target / 20;
        const double sineRms = 0.5 / std::sqrt (2.0);
        EXPECT_LT (rmsDb (output, edge, output.size() - edge, sineRms), -120.0) << frequency << " Hz";
    }
}

INSTANTIATE_TEST_SUITE_P (StandardAndLowRates, ResamplerQuality,
                          ::testing::Values (RatePair { 44100, 48000 }, RatePair { 44100, 192000 },
                                             RatePair { 96000, 44100 }, RatePair { 192000, 176400 },
                                             RatePair { 384000, 44100 }, RatePair { 22050, 44100 },
                                             RatePair { 48000, 44100 }, RatePair { 32000, 44100 }),
                          [] (const auto& info) { return std::to_string (info.param.source) + "to" + std::to_string (info.param.target); });

// Every pair of standard rates the player converts between.
INSTANTIATE_TEST_SUITE_P (StandardPairs, ResamplerQuality,
                          ::testing::Values (RatePair { 44100, 88200 }, RatePair { 44100, 96000 },
                                             RatePair { 44100, 176400 }, RatePair { 48000, 88200 },
                                             RatePair { 48000, 96000 }, RatePair { 48000, 176400 },
                                             RatePair { 48000, 192000 }, RatePair { 88200, 44100 },
                                             RatePair { 176400, 44100 }, RatePair { 192000, 44100 },
                                             RatePair { 88200, 48000 }, RatePair { 96000, 48000 },
                                             RatePair { 176400, 48000 }, RatePair { 192000, 48000 },
                                             RatePair { 44100, 44100 }, RatePair { 44100, 384000 }),
                          [] (const auto& info) { return std::to_string (info.param.source) + "to" + std::to_string (info.param.target); });

// Rates outside the standard classes: the tone must come out at its own
// frequency (a class-snapped ratio would shift it and leave a large residual).
// Small ratios among them (3/2, 3/1, 6/1, 2/3) run their one stage by
// transforms over its branches.
INSTANTIATE_TEST_SUITE_P (RatesOutsideTheClasses, ResamplerQuality,
                          ::testing::Values (RatePair { 11025, 44100 }, RatePair { 40000, 44100 },
                                             RatePair { 50000, 44100 }, RatePair { 37800, 96000 },
                                             RatePair { 32000, 48000 }, RatePair { 16000, 48000 },
                                             RatePair { 32000, 192000 }, RatePair { 48000, 32000 }),
                          [] (const auto& info) { return std::to_string (info.param.source) + "to" + std::to_string (info.param.target); });

INSTANTIATE_TEST_SUITE_P (DownwardPairs, ResamplerStopBand,
                          ::testing::Values (RatePair { 96000, 44100 }, RatePair { 192000, 176400 },
                                             RatePair { 384000, 44100 }, RatePair { 48000, 44100 },
                                             RatePair { 50000, 44100 }, RatePair { 48000, 32000 }),
                          [] (const auto& info) { return std::to_string (info.param.source) + "to" + std::to_string (info.param.target); });

TEST (ResamplerQualityCoprime, CoprimeRatesKeepFrequencyAndLevel)
{
    // 46049 and 48000 share no factor: 48000 phases, served by the interpolated rows.
    const auto output = convert (46049, 48000, sine (997.0, 46049.0, 46049 / 4));
    const auto fit = fitSine (output, 997.0, 48000.0, 2400, output.size() - 2400);
    EXPECT_NEAR (20.0 * std::log10 (fit.amplitude / 0.5), 0.0, 0.01);
    EXPECT_NEAR (fit.phase, 0.0, 1.0e-4);
    EXPECT_LT (fit.residualDb, -110.0);
}
} // namespace
