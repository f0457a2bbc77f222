// DecimatorDesign of the DSD-to-PCM decimation filters, computed once on first use.
//
// Every stage is a Kaiser-windowed ideal low-pass. Frequencies below are
// fractions of the stage's input rate; fs_out is the final PCM rate.
//
// The decoded band is 0 .. 0.4535 fs_out (20 kHz at 44.1 kHz, 40 kHz at
// 88.2 kHz). Each stage keeps that band flat and removes what would fold into
// it when its output is decimated.
//
// First stage, at the DSD rate, decimates by 8 (one output per byte). At
// decimation 32 the band ends at 0.4535 / 32 = 0.01417 of the DSD rate. The
// stop band starts where the next halving stage's own stop band begins
// (0.3866 / 8 = 0.0483), so the heavy modulator noise above it is gone before
// the half-band stages see it: cut-off 0.0312, Kaiser beta 20.0 (about
// 190 dB), 384 taps.
//
// Halving stages, each a half-band filter (zero taps at even distances from the
// centre, symmetric transition around 0.25) of 4n - 1 taps. Its window spans
// 4n + 1 taps, whose two end taps are zero anyway, so no tap is wasted:
//   n = 64: runs at 2 fs_out; band edge 0.2268, stop band from 0.2732; beta 18.5
//   n = 12: runs at 4 fs_out; band edge 0.1134, stop band from 0.3866; beta 19.0
//   n = 6:  runs at 8 fs_out; band edge 0.0567, stop band from 0.4433; beta 13.0
//   n = 4:  runs at 16 fs_out; band edge 0.0283, stop band from 0.4717; beta 10.0
// The betas were chosen by sweeping them against the whole cascade's response
// (DsdDecimatorTest checks it): for the decimations the reader uses, 32 and
// 64, the band is flat within 1e-5 dB and every frequency that folds into it
// is more than 170 dB down. Decimation 128 (never chosen by the reader's rate
// rules) is limited to about 128 dB by the 23-tap stage.
#include "audio/formats/DsdFilterDesign.h"

#include <cmath>

namespace
{

constexpr double kFirstStageCutoff = 0.0312;
constexpr double kFirstStageBeta = 20.0;

struct HalfBandParameters
{
    int n;
    double beta;
};

constexpr HalfBandParameters kHalfBandParameters[DsdFilterDesign::kNumHalvingStages] = {
    { 4, 10.0 },
    { 6, 13.0 },
    { 12, 19.0 },
    { 64, 18.5 },
};

// Zeroth-order modified Bessel function of the first kind, by its power series.
double besselI0 (double x)
{
    double sum = 1.0, term = 1.0;
    const double q = x * x / 4.0;

    for (int k = 1; k < 500 && term > sum * 1e-17; ++k)
    {
        term *= q / ((double) k * (double) k);
        sum += term;
    }

    return sum;
}

// Kaiser window at distance d from the centre of a window of half-length L.
double kaiser (double d, double halfLength, double beta)
{
    const double r = d / halfLength;
    return besselI0 (beta * std::sqrt (std::max (0.0, 1.0 - r * r))) / besselI0 (beta);
}

double sinc (double x)
{
    return x == 0.0 ? 1.0 : std::sin (juce::MathConstants<double>::pi * x) / (juce::MathConstants<double>::pi * x);
}

struct DecimatorDesign
{
    std::vector<double> firstStageTaps;
    std::array<DsdFilterDesign::ByteTable, DsdFilterDesign::kFirstStageTables> tables {};
    std::array<std::vector<double>, DsdFilterDesign::kNumHalvingStages> coefficients;
    std::array<HalfBandStage, DsdFilterDesign::kNumHalvingStages> stages {};

    DecimatorDesign()
    {
        designFirstStage();

        for (int i = 0; i < DsdFilterDesign::kNumHalvingStages; ++i)
        {
            coefficients[(size_t) i] = designHalfBand (kHalfBandParameters[i].n, kHalfBandParameters[i].beta);
            stages[(size_t) i] = { 1.0, coefficients[(size_t) i].data(), kHalfBandParameters[i].n };
        }
    }

    void designFirstStage()
    {
        constexpr int taps = DsdFilterDesign::kFirstStageTaps;
        const double centre = (taps - 1) / 2.0;
        firstStageTaps.resize (taps);

        // The symmetric half is computed once and mirrored, so the taps are
        // exactly symmetric; an idle pattern then cancels to exactly zero.
        double sum = 0.0;
        for (int t = 0; t < taps / 2; ++t)
        {
            const double d = t - centre;
            const double h = 2.0 * kFirstStageCutoff * sinc (2.0 * kFirstStageCutoff * d) * kaiser (d, centre, kFirstStageBeta);
            firstStageTaps[(size_t) t] = h;
            sum += 2.0 * h;
        }

        for (int t = 0; t < taps / 2; ++t)
        {
            firstStageTaps[(size_t) t] /= sum;
            firstStageTaps[(size_t) (taps - 1 - t)] = firstStageTaps[(size_t) t];
        }

        for (int r = 0; r < DsdFilterDesign::kFirstStageTables; ++r)
        {
            for (int v = 0; v < 256; ++v)
            {
                double acc = 0.0;
                for (int j = 0; j < 8; ++j)
                {
                    const bool one = ((v >> (7 - j)) & 1) != 0;
                    const double h = firstStageTaps[(size_t) (8 * r + j)];
                    acc += one ? h : -h;
                }
                tables[(size_t) r][(size_t) v] = acc;
            }
        }
    }

    static std::vector<double> designHalfBand (int n, double beta)
    {
        std::vector<double> c ((size_t) n + 1);
        const double halfLength = 2.0 * n;
        double sum = 0.0;

        for (int k = 0; k < n; ++k)
        {
            const double d = 2.0 * (n - k) - 1.0; // distance from the centre tap
            c[(size_t) k] = 0.5 * sinc (d / 2.0) * kaiser (d, halfLength, beta);
            sum += c[(size_t) k];
        }

        // DC gain exactly 1: the centre tap is 0.5, the others add up to 0.5.
        for (int k = 0; k < n; ++k)
            c[(size_t) k] *= 0.25 / sum;

        c[(size_t) n] = 0.5;
        return c;
    }
};

const DecimatorDesign& design()
{
    static const DecimatorDesign d;
    return d;
}
} // namespace

namespace DsdFilterDesign
{
const std::array<ByteTable, kFirstStageTables>& firstStageTables()
{
    return design().tables;
}

const std::vector<double>& firstStageTaps()
{
    return design().firstStageTaps;
}

const std::array<HalfBandStage, kNumHalvingStages>& halvingStages()
{
    return design().stages;
}
} // namespace DsdFilterDesign
