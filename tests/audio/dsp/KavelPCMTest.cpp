/*
 * Drives a KavelPCM through its parameters and compares what process returns with worked-out
 * values or with an earlier run. Nearly every test builds a fresh object, brings it to a known
 * state through configure and pushes blocks through runPcm. The dither sequence, the hold and the
 * shaper coefficients stay in the object between calls, so where a test runs several blocks, their
 * order is part of what it checks. With a second thread changing settings during processing, only
 * bounds can be checked.
 */
#include "audio/dsp/KavelPCM.h"
#include "tests/audio/dsp/SetParameter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace
{
// The set-up of the output stage: dither type, shaping frequency, release,
// word length, gain 0 dB, requantise on.
void configure (KavelPCM& pcm, int ditherType, int wordLength, float gainDb = 0.0f, float releaseMs = 0.0f)
{
    pcm.setSampleRate (44100.0f);
    set (pcm, KavelPCM::kParamDitherType, (float) ditherType);
    set (pcm, KavelPCM::kParamNoiseShapingFrequency, 9000.0f);
    set (pcm, KavelPCM::kParamReleaseTime, releaseMs);
    set (pcm, KavelPCM::kParamWordLength, (float) wordLength);
    // Both word lengths get the same value, so one step of dither equals one step of the output
    // grid, as the bounds in units of 1/32768 below expect.
    set (pcm, KavelPCM::kParamDitherWordLength, (float) wordLength);
    set (pcm, KavelPCM::kParamGain, gainDb);
    set (pcm, KavelPCM::kParamRequantise, 1.0f);
}

std::vector<double> runPcm (KavelPCM& pcm, std::vector<double> samples)
{
    pcm.process (samples.data(), samples.data(), (int) samples.size());
    return samples;
}
} // namespace

TEST (KavelPCM, NoDitherRoundsHalvesUpAndClipsToTheWordLength)
{
    struct Case { int wordLength; float gainDb; double in; double out; };
    const double lsb16 = 1.0 / 32768.0, lsb24 = 1.0 / 8388608.0;
    // At 16 bits the result is floor (x * 32768 + 0.5) / 32768, limited to -1 and one step below
    // 1. Half a step gives floor (1.0) = 1, minus half a step floor (0.0) = 0. At -6 dB the gain
    // and the 32768 are rounded to float as one factor, about 16422.9, so 0.5 lands on 8211 steps.
    const Case cases[] = {
        { 24, 0.0f, 1.0, 1.0 - lsb24 },               // full scale leaves one step below 1
        { 24, 0.0f, -1.0, -1.0 },
        { 16, 0.0f, 2.0, 1.0 - lsb16 },
        { 16, 0.0f, -1.5, -1.0 },
        { 16, 0.0f, 0.5 * lsb16, lsb16 },             // halves go up
        { 16, 0.0f, -0.5 * lsb16, 0.0 },
        { 16, 0.0f, -1.5 * lsb16, -lsb16 },
        { 16, 0.0f, 0.49 * lsb16, 0.0 },
        { 16, 0.0f, 0.123456, std::floor (0.123456 * 32768.0 + 0.5) / 32768.0 },
        { 16, -6.0f, 0.5, std::floor (0.5 * (double) (float) (std::pow (10.0, -0.3) * 32768.0) + 0.5) / 32768.0 },
        { 24, 6.0f, 0.9, 1.0 - lsb24 },
    };

    for (const auto& c : cases)
    {
        KavelPCM pcm;
        configure (pcm, KavelPCM::kDitherNone, c.wordLength, c.gainDb);
        EXPECT_EQ (runPcm (pcm, { c.in })[0], c.out) << c.wordLength << " bits, " << c.gainDb << " dB, in " << c.in;
    }
}

TEST (KavelPCM, OffFlagIsAnExactGainWhateverTheDitherType)
{
    for (int type = 0; type <= 4; ++type)
    {
        for (float gainDb : { 0.0f, -3.0f, 4.5f })
        {
            KavelPCM pcm;
            configure (pcm, type, 16, gainDb);
            set (pcm, KavelPCM::kParamOff, 1.0f);

            const std::vector<double> in = { 0.3, -0.77777, 1.7, 1e-9, 0.0, -2.5, 0.123456789 };
            const auto out = runPcm (pcm, in);
            // The expected gain goes through float before it is widened again, because the outputs
            // are compared for exact equality.
            const double gain = (double) (float) std::pow (10.0, gainDb * 0.05);
            for (size_t i = 0; i < in.size(); ++i)
                EXPECT_EQ (out[i], in[i] * gain) << "type " << type << " gain " << gainDb << " sample " << i;

            // Switching the off flag back restores the stored type.
            set (pcm, KavelPCM::kParamOff, 0.0f);
            // Even at -3 dB the sample 2.0 is still about 1.416, far beyond full scale, so the top
            // 16-bit value is expected for all types. With the off flag still set, 1.416 would
            // come through unclipped.
            EXPECT_EQ (runPcm (pcm, { 2.0 })[0], 1.0 - 1.0 / 32768.0);
        }
    }
}

TEST (KavelPCM, DitherSequenceRepeatsAfterResetAndAfterTheResetId)
{
    for (int type : { (int) KavelPCM::kDitherRectangular, (int) KavelPCM::kDitherTriangular, (int) KavelPCM::kDitherRectangularShaped })
    {
        KavelPCM pcm;
        configure (pcm, type, 16);
        // Without requantising, the dither stays visible as added, so the triangular check below
        // can read it as v - 0.25.
        set (pcm, KavelPCM::kParamRequantise, 0.0f);

        // The input must not be silent: a fresh object adds no dither to leading zeros, and first
        // and next would then be equal.
        const std::vector<double> in (3000, 0.25);
        const auto first = runPcm (pcm, in);
        const auto next = runPcm (pcm, in);
        EXPECT_NE (first, next) << type;

        pcm.reset();
        EXPECT_EQ (runPcm (pcm, in), first) << type;

        set (pcm, KavelPCM::kParamResetDither, 123.0f);
        EXPECT_EQ (runPcm (pcm, in), first) << type;

        if (type == KavelPCM::kDitherTriangular)
        {
            // Triangular dither spans one step either side.
            double largest = 0.0;
            for (double v : first)
                largest = std::max (largest, std::abs (v - 0.25));
            // Rectangular dither one step wide stays within half a step, so a peak above that
            // shows the wider triangular form.
            EXPECT_GT (largest, 0.5 / 32768.0);
            EXPECT_LE (largest, 1.0 / 32768.0);
        }
    }
}

TEST (KavelPCM, GeneratorsAreTheMinimalStandardRecurrences)
{
    uint32_t s31 = 1;
    for (int i = 0; i < 10000; ++i)
        s31 = KavelPCM::nextSeed31 (s31);
    EXPECT_EQ (s31, 1043618065u); // the published check value of the minimal standard generator

    // nextSeed19 keeps its 19-bit state shifted left by 12, so 4096 is state 1. One step gives
    // 16807 * 1 mod 524287 = 16807, stored as 16807 << 12 = 68841472.
    uint32_t a = KavelPCM::kSeedTable[0], b = 4096u;
    for (int i = 0; i < 200000; ++i)
    {
        const uint32_t expectedA = (uint32_t) ((16807ull * a) % 2147483647ull);
        const uint32_t expectedB = (uint32_t) ((16807ull * (b >> 12)) % 524287ull) << 12;
        a = KavelPCM::nextSeed31 (a);
        b = KavelPCM::nextSeed19 (b);
        ASSERT_EQ (a, expectedA) << i;
        ASSERT_EQ (b, expectedB) << i;
    }
}

TEST (KavelPCM, SilenceFromTheStartGetsNoDitherAndReleaseFollowsTheHold)
{
    KavelPCM pcm;
    configure (pcm, KavelPCM::kDitherTriangular, 16);
    for (double v : runPcm (pcm, std::vector<double> (1000, 0.0)))
        ASSERT_EQ (v, 0.0);

    // Release time 0: the dither stops with the first silent sample.
    auto samples = runPcm (pcm, std::vector<double> (500, 0.3));
    samples = runPcm (pcm, std::vector<double> (500, 0.0));
    for (double v : samples)
        ASSERT_EQ (v, 0.0);

    // 10 ms at 44.1 kHz: 441 samples of full dither, then a fade that halves
    // every 441 samples, until it no longer reaches half a step.
    KavelPCM held;
    configure (held, KavelPCM::kDitherTriangular, 16, 0.0f, 10.0f);
    runPcm (held, std::vector<double> (500, 0.3));
    const auto tail = runPcm (held, std::vector<double> (20000, 0.0));
    int nonZeroEarly = 0;
    for (int i = 0; i < 441; ++i)
        nonZeroEarly += tail[(size_t) i] != 0.0 ? 1 : 0;
    // Triangular dither on a zero input exceeds half a step, and so rounds to a non-zero value,
    // for about a quarter of the samples: near 110 of 441.
    EXPECT_GT (nonZeroEarly, 100);
    // The fade reaches one half at sample 882, where a peak of one step becomes half a step;
    // starting at 1323 leaves one more halving as margin.
    for (size_t i = 441 * 3; i < tail.size(); ++i)
        ASSERT_EQ (tail[i], 0.0) << i;
}

TEST (KavelPCM, NoiseShaperForNineKilohertzAtCdRate)
{
    KavelPCM::NoiseShaper shaper;
    ASSERT_TRUE (KavelPCM::designNoiseShaper (9000.0, 44100.0, shaper));
    EXPECT_NEAR (shaper.k1, -1.28888, 2e-5);
    EXPECT_NEAR (shaper.k2, -0.48442, 2e-5);
    EXPECT_NEAR (shaper.k3, 2.41755, 2e-5);
    EXPECT_NEAR (shaper.k4, -0.51558, 2e-5);

    KavelPCM pcm;
    configure (pcm, KavelPCM::kDitherShapingOnly, 16);
    EXPECT_EQ (pcm.getNoiseShaper().k1, shaper.k1);
}

TEST (KavelPCM, ShaperFrequenciesOutOfReachKeepThePreviousCoefficients)
{
    // Below about 0.0034 fs and from fs/2 up the search finds no shaper; it
    // must give up promptly and leave the coefficients in use.
    KavelPCM pcm;
    configure (pcm, KavelPCM::kDitherShapingOnly, 16);
    const auto nineK = pcm.getNoiseShaper();

    // 120 Hz wanders until the iteration cap, 150 Hz breaks down to NaN.
    for (float hz : { 50.0f, 100.0f, 120.0f, 150.0f, 22050.0f, 30000.0f, 0.0f, -5.0f, NAN, INFINITY })
    {
        set (pcm, KavelPCM::kParamNoiseShapingFrequency, hz);
        const auto now = pcm.getNoiseShaper();
        EXPECT_EQ (now.k1, nineK.k1) << hz;
        EXPECT_EQ (now.k4, nineK.k4) << hz;
        // Finite output shows that no NaN from a failed search got into the coefficients or the
        // filter's memory.
        for (double v : runPcm (pcm, std::vector<double> (256, 0.1)))
            ASSERT_TRUE (std::isfinite (v));
    }

    // Refusals must not block later changes. 200 Hz is 0.0045 fs and 22000 Hz lies just under
    // fs/2, so both ends of the usable range are tried.
    for (float hz : { 200.0f, 1000.0f, 15000.0f, 22000.0f })
    {
        set (pcm, KavelPCM::kParamNoiseShapingFrequency, hz);
        EXPECT_NE (pcm.getNoiseShaper().k1, nineK.k1) << hz;
    }
}

TEST (KavelPCM, ShapingMovesTheRequantisationErrorOutOfTheLowBand)
{
    // Energy of the requantisation error below 3 kHz (Hann-windowed DFT):
    // the shaper's zeros near 7 kHz and its gain of 16 at fs/2 push it up.
    auto lowBandError = [] (int type)
    {
        KavelPCM pcm;
        configure (pcm, type, 8);
        const int n = 8192;
        std::vector<double> in ((size_t) n);
        for (int i = 0; i < n; ++i)
            in[(size_t) i] = 0.5 * std::sin (0.001 * i) + 0.3 * std::sin (0.37 * i);
        const auto out = runPcm (pcm, in);

        const double twoPi = 6.283185307179586;
        double energy = 0.0;
        // A bin is 44100 / 8192 = 5.38 Hz wide. The integer bound is 557, so bins 1 to 556 are
        // summed, up to about 2993 Hz and without DC.
        for (int k = 1; k < 3000 * n / 44100; ++k)
        {
            double re = 0.0, im = 0.0;
            for (int i = 0; i < n; ++i)
            {
                const double e = (out[(size_t) i] - in[(size_t) i]) * (0.5 - 0.5 * std::cos (twoPi * i / n));
                re += e * std::cos (twoPi * k * i / n);
                im -= e * std::sin (twoPi * k * i / n);
            }
            energy += re * re + im * im;
        }
        return energy;
    };

    EXPECT_LT (lowBandError (KavelPCM::kDitherShapingOnly), 0.25 * lowBandError (KavelPCM::kDitherNone));
}

TEST (KavelPCM, SettingsChangeFromAnotherThreadWhileProcessing)
{
    KavelPCM pcm;
    configure (pcm, KavelPCM::kDitherTriangular, 16);
    std::atomic<bool> done { false };

    std::thread control ([&]
    {
        for (int i = 0; i < 3000; ++i)
        {
            set (pcm, KavelPCM::kParamDitherType, (float) (i % 5));
            set (pcm, KavelPCM::kParamWordLength, i % 2 == 0 ? 16.0f : 24.0f);
            // Runs from 50 to 23450 Hz in steps of 600. 50 Hz and the values from 22250 Hz up are
            // out of reach, so refused and accepted designs mix while audio is running.
            set (pcm, KavelPCM::kParamNoiseShapingFrequency, 50.0f + (float) (i % 40) * 600.0f);
            if (i % 10 == 0)
                set (pcm, KavelPCM::kParamResetDither, 0.0f);
        }
        done = true;
    });

    std::vector<double> block (256, 0.2);
    // A flag replaces ASSERT here: returning from the test before join would destroy a joinable
    // std::thread and end the process.
    bool bounded = true;
    for (int i = 0; ! done || i < 10; ++i)
    {
        std::fill (block.begin(), block.end(), 0.2);
        pcm.process (block.data(), block.data(), (int) block.size());
        for (double v : block)
            bounded = bounded && std::isfinite (v) && std::abs (v) <= 1.0;
    }
    control.join();
    EXPECT_TRUE (bounded);
}
