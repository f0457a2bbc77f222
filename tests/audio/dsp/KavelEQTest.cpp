/*
 * Checks KavelEQ as it runs: parameters are written through set, and process then moves each band
 * towards them over several blocks. Changes of frequency and gain glide in small steps, while
 * changes of type, order or sample rate fade the band out and in again. Most tests therefore call
 * settle after a change, before they measure. getParameter reports the filter as requested,
 * getCurrentSettings the one in use at the moment, and several tests rely on that difference.
 */
#include "audio/dsp/KavelEQ.h"
#include "tests/audio/dsp/SetParameter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace
{
// Makes five separate parameter writes, so a process call on another thread can fall between them
// and find a band only partly updated. Type and order travel as floats like the other values.
void setBand (KavelEQ& eq, int band, int type, float hz, float gain, float q, int order)
{
    set (eq, KavelEQ::bandParameter (band, KavelEQ::kParamType), (float) type);
    set (eq, KavelEQ::bandParameter (band, KavelEQ::kParamFrequency), hz);
    set (eq, KavelEQ::bandParameter (band, KavelEQ::kParamGain), gain);
    set (eq, KavelEQ::bandParameter (band, KavelEQ::kParamQ), q);
    set (eq, KavelEQ::bandParameter (band, KavelEQ::kParamOrder), (float) order);
}

// Processes silence in 128-frame blocks (one advance of every band) until all
// bands are steady; returns the number of blocks, or -1 past the bound.
int settle (KavelEQ& eq)
{
    std::vector<double> block (128, 0.0);
    for (int i = 0; i < 2000; ++i)
    {
        eq.process (block.data(), block.data(), 128);
        bool steady = true;
        for (int b = 0; b < KavelEQ::kNumBands; ++b)
            steady = steady && eq.getTransition (b) == KavelEQ::kSteady;
        // Checked after a block has been processed, so the result is at least 1 and callers can
        // test for success with "greater than 0".
        if (steady)
            return i + 1;
    }
    return -1;
}

// startFrame shifts the phase, so a block can continue a sine where an earlier one ended.
std::vector<double> sineWave (double hz, double rate, double amplitude, int frames, int startFrame = 0)
{
    std::vector<double> s ((size_t) frames);
    for (int i = 0; i < frames; ++i)
        s[(size_t) i] = amplitude * std::sin (2.0 * M_PI * hz * (i + startFrame) / rate);
    return s;
}

double peakOf (const std::vector<double>& s, size_t from, size_t to)
{
    double p = 0;
    for (size_t i = from; i < to; ++i)
        p = std::max (p, std::abs (s[i]));
    return p;
}

// Largest difference between neighbouring samples, the measure for clicks. The range starts at
// index 1 or later because each sample is compared with the one before it.
double largestStep (const std::vector<double>& s, size_t from, size_t to)
{
    double m = 0;
    for (size_t i = std::max<size_t> (from, 1); i < to; ++i)
        m = std::max (m, std::abs (s[i] - s[i - 1]));
    return m;
}

// Counts the glide steps of band 0 until it is steady again: one advance per
// 128-frame block.
int countGlideSteps (KavelEQ& eq, float (*field) (const EQBandRecord&))
{
    std::vector<double> block (128, 0.0);
    int steps = 0;
    for (int i = 0; i < 2000; ++i)
    {
        // Read before the block is processed. Only blocks that change the value count, so a final
        // block that merely turns the band steady adds no step.
        const float before = field (eq.getCurrentSettings (0));
        eq.process (block.data(), block.data(), 128);
        if (field (eq.getCurrentSettings (0)) != before)
            ++steps;
        if (eq.getTransition (0) == KavelEQ::kSteady)
            return steps;
    }
    return -1;
}
} // namespace

TEST (KavelEQ, TypeNoneIsBitExactIdentity)
{
    KavelEQ eq;
    eq.setSampleRate (96000.0f);
    // Band 1 gets a frequency and a gain but no type, and must still leave the signal alone.
    set (eq, KavelEQ::bandParameter (1, KavelEQ::kParamFrequency), 3000.0f);
    set (eq, KavelEQ::bandParameter (1, KavelEQ::kParamGain), 9.0f);

    std::mt19937 random (7);
    std::uniform_real_distribution<double> dist (-1.0, 1.0);
    std::vector<double> in (5000), out (5000);
    for (auto& v : in)
        v = dist (random);
    // Values this small would vanish if the identity path flushed tiny numbers to zero or ran them
    // through filter arithmetic.
    in[17] = 1e-300;
    in[18] = -1e-300;

    eq.process (in.data(), out.data(), (int) in.size());
    // Comparing bytes is stricter than comparing values, since it also tells 0.0 from -0.0. In the
    // float run below, -1e-300 has become -0.0f and must keep its sign.
    EXPECT_EQ (std::memcmp (in.data(), out.data(), in.size() * sizeof (double)), 0);

    std::vector<float> fin (1000), fout (1000);
    for (size_t i = 0; i < fin.size(); ++i)
        fin[i] = (float) in[i];
    eq.process (fin.data(), fout.data(), (int) fin.size());
    EXPECT_EQ (std::memcmp (fin.data(), fout.data(), fin.size() * sizeof (float)), 0);
}

TEST (KavelEQ, PeakingBandReachesItsDesignedGainOnASine)
{
    KavelEQ eq;
    eq.setSampleRate (44100.0f);
    setBand (eq, 0, kEQPresence, 1000.0f, 6.0f, 1.0f, 1);
    ASSERT_GT (settle (eq), 0);

    auto s = sineWave (1000.0, 44100.0, 0.25, 44100);
    eq.process (s.data(), s.data(), (int) s.size());
    // Only the second half second is measured, after the filter's onset has died away. A gain of 6
    // dB turns the amplitude of 0.25 into about 0.499.
    EXPECT_NEAR (20.0 * std::log10 (peakOf (s, 22050, s.size()) / 0.25), 6.0, 0.02);
}

TEST (KavelEQ, FrequencyGlideTakesTwentyNineSteps)
{
    KavelEQ eq;
    eq.setSampleRate (44100.0f);
    setBand (eq, 0, kEQPresence, 1000.0f, 6.0f, 1.0f, 1);
    ASSERT_GT (settle (eq), 0);

    set (eq, KavelEQ::bandParameter (0, KavelEQ::kParamFrequency), 2000.0f);
    // One step per 128 frames makes 29 steps about 84 ms at 44100 Hz.
    EXPECT_EQ (countGlideSteps (eq, [] (const EQBandRecord& r) { return r.frequency; }), 29);
    // Exact equality: the last step lands on the target itself, not merely near it.
    EXPECT_EQ (eq.getCurrentSettings (0).frequency, 2000.0f);
}

TEST (KavelEQ, SixDecibelGainChangeTakes173Steps)
{
    for (int type : { (int) kEQPresence, (int) kEQLoShelf, (int) kEQHiShelf })
    {
        KavelEQ eq;
        eq.setSampleRate (44100.0f);
        setBand (eq, 0, type, 1000.0f, 0.0f, 1.0f, 1);
        ASSERT_GT (settle (eq), 0);

        set (eq, KavelEQ::bandParameter (0, KavelEQ::kParamGain), 6.0f);
        // 173 steps of 128 frames last about half a second at 44100 Hz. The count must be the same
        // for the peaking band and both shelves.
        EXPECT_EQ (countGlideSteps (eq, [] (const EQBandRecord& r) { return r.gain; }), 173) << type;
        EXPECT_EQ (eq.getCurrentSettings (0).gain, 6.0f) << type;
    }
}

TEST (KavelEQ, TypeOrderAndRateChangesFadeInsteadOfGliding)
{
    KavelEQ eq;
    eq.setSampleRate (44100.0f);
    setBand (eq, 0, kEQPresence, 1000.0f, 6.0f, 1.0f, 1);
    ASSERT_GT (settle (eq), 0);

    std::vector<double> block (128, 0.0);
    // Processes a single block, so the state returned is the one that the latest change has just
    // started.
    auto firstTransition = [&]
    {
        eq.process (block.data(), block.data(), 128);
        return eq.getTransition (0);
    };

    set (eq, KavelEQ::bandParameter (0, KavelEQ::kParamOrder), 2.0f);
    EXPECT_EQ (firstTransition(), KavelEQ::kFadeOut);
    ASSERT_GT (settle (eq), 0);
    // The new order is in use once the fades are over.
    EXPECT_EQ (eq.getCurrentSettings (0).order, 2);

    set (eq, KavelEQ::bandParameter (0, KavelEQ::kParamType), (float) kEQLoPass);
    EXPECT_EQ (firstTransition(), KavelEQ::kFadeOut);
    ASSERT_GT (settle (eq), 0);

    eq.setSampleRate (44100.0f); // the rate already set changes nothing
    EXPECT_EQ (firstTransition(), KavelEQ::kSteady);

    eq.setSampleRate (48000.0f);
    EXPECT_EQ (firstTransition(), KavelEQ::kFadeOut);
    ASSERT_GT (settle (eq), 0);
    EXPECT_EQ (eq.getCurrentSettings (0).sampleRate, 48000.0f);
}

TEST (KavelEQ, TypeAndOrderAreRangeChecked)
{
    struct Case { float type; float order; int expectedType; int expectedOrder; };
    // Types out of range become kEQNone and orders are limited to 1 to 4, with NaN giving 1.
    // Converting NaN or 1e20 to int is undefined in C++, so the range has to be checked while the
    // value is still a float.
    const Case cases[] = {
        { 8.0f, 9.0f, kEQLoPass, 4 },     // an order above 4 would overrun the four sections
        { 7.9f, 4.9f, kEQHiPass, 4 },     // truncated
        { 1.0f, 0.0f, kEQPresence, 1 },
        { 3.0f, -5.0f, kEQBandStop, 1 },
        { 15.0f, 2.0f, kEQNone, 2 },
        { -1.0f, 2.0f, kEQNone, 2 },
        { NAN, NAN, kEQNone, 1 },
        { 1e20f, 1e20f, kEQNone, 4 },
    };

    for (const auto& c : cases)
    {
        KavelEQ eq;
        set (eq, KavelEQ::bandParameter (2, KavelEQ::kParamType), c.type);
        set (eq, KavelEQ::bandParameter (2, KavelEQ::kParamOrder), c.order);
        ASSERT_GT (settle (eq), 0) << c.type;
        EXPECT_EQ (eq.getCurrentSettings (2).type, c.expectedType) << c.type << " " << c.order;
        EXPECT_EQ (eq.getCurrentSettings (2).order, c.expectedOrder) << c.type << " " << c.order;

        // A signal is run through as well, since settings that look right could still go with
        // unstable or invalid coefficients.
        auto s = sineWave (440.0, 44100.0, 0.5, 4096);
        eq.process (s.data(), s.data(), (int) s.size());
        for (double v : s)
            ASSERT_TRUE (std::isfinite (v));
    }
}

TEST (KavelEQ, IdsPastTheLastAndNegativeIdsChangeNothing)
{
    KavelEQ eq;
    setBand (eq, 3, kEQPresence, 1000.0f, 6.0f, 1.0f, 1);

    EQSectionRecord before[4][4];
    for (int b = 0; b < 4; ++b)
        eq.getParameter (b, before[b]);

    for (int id : { 33, 34, 40, 1000, -1, -8 })
        set (eq, id, 3.0f);
    // A valid id without data must be ignored too.
    eq.setParameter (1, nullptr);

    for (int b = 0; b < 4; ++b)
    {
        EQSectionRecord after[4];
        eq.getParameter (b, after);
        // Field by field: the bytes between the flag and the coefficients are padding.
        for (int k = 0; k < 4; ++k)
            EXPECT_TRUE (before[b][k].active == after[k].active
                         && std::memcmp (&before[b][k].b0, &after[k].b0, 5 * sizeof (float)) == 0) << b << " " << k;
    }

    unsigned char untouched[200];
    // The fill pattern reveals any write; for a band outside 0 to 3, getParameter must not touch
    // the buffer.
    std::memset (untouched, 0xab, sizeof (untouched));
    eq.getParameter (4, untouched);
    eq.getParameter (-1, untouched);
    for (unsigned char c : untouched)
        ASSERT_EQ (c, 0xab);
}

TEST (KavelEQ, AllOffAndBandOffFlagsCombine)
{
    KavelEQ eq;
    setBand (eq, 0, kEQPresence, 1000.0f, 6.0f, 1.0f, 1);
    setBand (eq, 1, kEQLoShelf, 200.0f, 3.0f, 1.0f, 1);
    set (eq, KavelEQ::bandParameter (1, KavelEQ::kParamOn), 0.0f);

    // getParameter follows a parameter write at once, without a process call, so the flags can be
    // checked before any fade has run.
    auto active = [&eq] (int band)
    {
        EQSectionRecord records[4];
        eq.getParameter (band, records);
        return records[0].active != 0;
    };

    EXPECT_TRUE (active (0));
    EXPECT_FALSE (active (1));

    set (eq, KavelEQ::kParamAllOff, 1.0f);
    EXPECT_FALSE (active (0));
    EXPECT_FALSE (active (1));
    ASSERT_GT (settle (eq), 0);
    // The band in use reaches type none only after the fade, hence the settle before this check.
    EXPECT_EQ (eq.getCurrentSettings (0).type, kEQNone);

    // Lifting the global switch brings back band 0 but not band 1, whose own switch is still off.
    set (eq, KavelEQ::kParamAllOff, 0.0f);
    EXPECT_TRUE (active (0));
    EXPECT_FALSE (active (1));

    set (eq, KavelEQ::bandParameter (1, KavelEQ::kParamOn), 1.0f);
    EXPECT_TRUE (active (1));
    ASSERT_GT (settle (eq), 0);
    // Both types return without being set again, so switching off keeps the requested settings.
    EXPECT_EQ (eq.getCurrentSettings (0).type, kEQPresence);
    EXPECT_EQ (eq.getCurrentSettings (1).type, kEQLoShelf);
}

TEST (KavelEQ, ChangesWhileASinePlaysMakeNoClick)
{
    struct Change { const char* name; int id; float value; };
    const Change changes[] = {
        { "gain glide", KavelEQ::bandParameter (0, KavelEQ::kParamGain), -9.0f },
        { "frequency glide", KavelEQ::bandParameter (0, KavelEQ::kParamFrequency), 300.0f },
        { "q glide", KavelEQ::bandParameter (0, KavelEQ::kParamQ), 6.0f },
        { "order fade", KavelEQ::bandParameter (0, KavelEQ::kParamOrder), 3.0f },
        { "type fade", KavelEQ::bandParameter (0, KavelEQ::kParamType), (float) kEQLoPass },
        { "all off", KavelEQ::kParamAllOff, 1.0f },
        { "band off", KavelEQ::bandParameter (0, KavelEQ::kParamOn), 0.0f },
    };

    const double rate = 44100.0;
    for (double hz : { 1000.0, 100.0 })
    {
        for (const auto& change : changes)
        {
            KavelEQ eq;
            eq.setSampleRate ((float) rate);
            setBand (eq, 0, kEQPresence, 1000.0f, 9.0f, 1.0f, 1);
            ASSERT_GT (settle (eq), 0);

            // The change comes after 8192 frames and gets two seconds to finish. The gain glide
            // covers 18 dB; at the pace of 173 blocks for 6 dB it needs about 1.5 seconds.
            const int before = 8192, after = 2 * 44100;
            auto s = sineWave (hz, rate, 0.3, before + after);
            eq.process (s.data(), s.data(), before);
            set (eq, change.id, change.value);
            eq.process (s.data() + before, s.data() + before, after);

            // A click is a sample-to-sample step well above what the louder of
            // the two steady signals makes.
            const double steadyStep = std::max (largestStep (s, 4096, (size_t) before),
                                                largestStep (s, s.size() - 4096, s.size()));
            // The search starts 64 samples early so that it includes the seam between the two
            // process calls. At 1000 Hz the 9 dB boost raises the amplitude of 0.3 to about 0.85,
            // with steps of up to 0.12, so the limit is about 0.13.
            EXPECT_LE (largestStep (s, (size_t) before - 64, s.size()), steadyStep * 1.1) << change.name << " at " << hz << " Hz";
        }
    }
}

TEST (KavelEQ, DecayingStatesEndAtExactZeroInsteadOfDenormals)
{
    KavelEQ eq;
    eq.setSampleRate (44100.0f);
    setBand (eq, 0, kEQPresence, 30.0f, 12.0f, 1.0f, 1);
    setBand (eq, 1, kEQLoShelf, 40.0f, -9.0f, 1.0f, 1);
    setBand (eq, 2, kEQPresence, 1000.0f, 6.0f, 2.0f, 2);
    setBand (eq, 3, kEQHiPass, 20.0f, 0.0f, 1.0f, 1);
    ASSERT_GT (settle (eq), 0);

    // 31 Hz lies close to the low bands, which charges their slowly decaying states before the
    // silence begins.
    auto s = sineWave (31.0, 44100.0, 0.9, 44100);
    eq.process (s.data(), s.data(), (int) s.size());

    std::vector<double> silence (44100, 0.0);
    for (int second = 0; second < 10; ++second)
    {
        // Processing is in place, so the buffer holds the filters' ringing and has to be cleared
        // for each second.
        std::fill (silence.begin(), silence.end(), 0.0);
        eq.process (silence.data(), silence.data(), (int) silence.size());
    }
    // Only the tenth second is checked. A state that merely decays would shrink into denormal
    // numbers, which are slow on many processors, so the output has to be exactly zero by then.
    for (double v : silence)
        ASSERT_EQ (v, 0.0);
}

TEST (KavelEQ, ResetFadesTheRequestedFiltersInAgain)
{
    KavelEQ eq;
    setBand (eq, 0, kEQPresence, 1000.0f, 6.0f, 1.0f, 1);
    ASSERT_GT (settle (eq), 0);

    eq.reset();
    // reset clears the filter in use immediately but keeps the requested settings, which the
    // following blocks fade in again.
    EXPECT_EQ (eq.getCurrentSettings (0).type, kEQNone);
    ASSERT_GT (settle (eq), 0);
    EXPECT_EQ (eq.getCurrentSettings (0).type, kEQPresence);
    EXPECT_EQ (eq.getCurrentSettings (0).gain, 6.0f);
}

TEST (KavelEQ, SettingsChangeFromAnotherThreadWhileProcessing)
{
    KavelEQ eq;
    eq.setSampleRate (48000.0f);
    std::atomic<bool> done { false };

    std::thread control ([&]
    {
        for (int i = 0; i < 2000; ++i)
        {
            // Walks through the four bands, types 1 to 8, frequencies from 100 to 9900 Hz and
            // gains from -6 to 6 dB. Every hundredth round also sets the sample rate, alternating
            // between 48000 and 96000.
            setBand (eq, i % 4, 1 + i % 8, 100.0f + (float) (i % 50) * 200.0f, (float) (i % 13) - 6.0f, 0.7f + (float) (i % 5), 1 + i % 4);
            if (i % 100 == 0)
                eq.setSampleRate (i % 200 == 0 ? 48000.0f : 96000.0f);
            EQSectionRecord records[4];
            eq.getParameter (i % 4, records);
        }
        done = true;
    });

    auto s = sineWave (440.0, 48000.0, 0.5, 256);
    // Collected in a flag and not asserted in the loop: a failing ASSERT would return while the
    // thread is still joinable, and destroying it then ends the program.
    bool finite = true;
    // Runs until the control thread has finished, and for at least ten blocks in case it finishes
    // early.
    for (int block = 0; ! done || block < 10; ++block)
    {
        eq.process (s.data(), s.data(), (int) s.size());
        for (double v : s)
            finite = finite && std::isfinite (v);
        // process has overwritten the buffer with its output, so a fresh sine is needed.
        s = sineWave (440.0, 48000.0, 0.5, 256, block * 256);
    }
    // The thread uses eq and done by reference, so it must end before they are destroyed.
    control.join();
    EXPECT_TRUE (finite);
}
