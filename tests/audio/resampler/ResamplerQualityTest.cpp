// Conversion quality over source/target pairs: a sine keeps its frequency,
// level and timing, the pass band is flat, and images and aliases stay below
// -120 dB.
#include "ResamplerTestSignals.h"

#include <gtest/gtest.h>

namespace
{
using namespace ResamplerTestSignals;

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
    EXPECT_LT (fit.residualDb, -120.0);
}

TEST_P (ResamplerQuality, PassBandIsFlatAndFreeOfImages)
{
    const double edge = passBandEdge();
    for (double frequency : { 20.0, 100.0, 1000.0, 0.25 * edge, 0.5 * edge, 0.75 * edge, 0.9 * edge, edge })
    {
        const auto fit = convertAndFit (frequency);
        EXPECT_NEAR (20.0 * std::log10 (fit.amplitude / 0.5), 0.0, 0.01) << frequency << " Hz";
        // Everything but the tone: images and aliases of a near-Nyquist tone included.
        EXPECT_LT (fit.residualDb, -120.0) << frequency << " Hz";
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

// Rates outside the standard classes: the tone must come out at its own
// frequency (a class-snapped ratio would shift it and leave a large residual).
INSTANTIATE_TEST_SUITE_P (RatesOutsideTheClasses, ResamplerQuality,
                          ::testing::Values (RatePair { 11025, 44100 }, RatePair { 40000, 44100 },
                                             RatePair { 50000, 44100 }, RatePair { 37800, 96000 }),
                          [] (const auto& info) { return std::to_string (info.param.source) + "to" + std::to_string (info.param.target); });

INSTANTIATE_TEST_SUITE_P (DownwardPairs, ResamplerStopBand,
                          ::testing::Values (RatePair { 96000, 44100 }, RatePair { 192000, 176400 },
                                             RatePair { 384000, 44100 }, RatePair { 48000, 44100 },
                                             RatePair { 50000, 44100 }),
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
