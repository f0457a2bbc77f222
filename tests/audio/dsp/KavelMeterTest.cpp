#include "audio/dsp/KavelMeter.h"
#include "tests/audio/dsp/SetParameter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <iterator>
#include <limits>
#include <thread>
#include <vector>

namespace
{
KavelMeter::Reading read (KavelMeter& meter)
{
    KavelMeter::Reading r { 1.0f, 1.0f, -1 };
    meter.getParameter (0, &r);
    return r;
}

std::vector<double> phaseShiftedSine (double hz, double rate, double amplitude, int frames, int startFrame = 0)
{
    std::vector<double> s ((size_t) frames);
    for (int i = 0; i < frames; ++i)
        s[(size_t) i] = amplitude * std::sin (2.0 * M_PI * hz * (i + startFrame) / rate + 0.3);
    return s;
}

void feed (KavelMeter& meter, std::vector<double> samples)
{
    meter.process (samples.data(), samples.data(), (int) samples.size());
}
} // namespace

TEST (KavelMeter, FullScaleSineReadsMinusThreeDecibelsPowerAndZeroPeak)
{
    struct Case { double rate; double hz; };
    const Case cases[] = {
        { 44100, 100 }, { 44100, 997 }, { 44100, 5000 }, { 44100, 12000 },
        { 60000, 1000 }, { 96000, 1000 }, { 120000, 1000 }, { 96000, 20000 }, { 192000, 1000 }, { 192000, 30000 },
        { 240000, 1000 }, { 384000, 1000 }, { 384000, 40000 },
    };

    for (const auto& c : cases)
    {
        KavelMeter meter;
        meter.setSampleRate ((float) c.rate);
        feed (meter, phaseShiftedSine (c.hz, c.rate, 1.0, (int) c.rate / 2));
        read (meter); // the attack settles within the first half second

        feed (meter, phaseShiftedSine (c.hz, c.rate, 1.0, (int) c.rate / 2, (int) c.rate / 2));
        const auto r = read (meter);
        EXPECT_NEAR (r.powerDb, -3.0103, 0.1) << c.hz << " Hz at " << c.rate;
        EXPECT_NEAR (r.peakDb, 0.0, 0.1) << c.hz << " Hz at " << c.rate;
    }
}

TEST (KavelMeter, ConstantFullScaleReadsTheInterpolatedMidpointAndNoOver)
{
    KavelMeter meter;
    meter.setSampleRate (44100.0f);
    feed (meter, std::vector<double> (4410, 1.0));
    read (meter); // the step into the constant rings for a few samples
    feed (meter, std::vector<double> (4410, 1.0));
    const auto r = read (meter);
    EXPECT_NEAR (r.peakDb, -0.006, 0.0005); // 2 x (h[0] + ... + h[15]) = 0.99929
    EXPECT_NEAR (r.powerDb, 0.0, 0.1);
    EXPECT_EQ (r.overs, 0);
}

TEST (KavelMeter, SilenceAndASecondReadGiveMinusInfinity)
{
    KavelMeter meter;
    meter.setSampleRate (48000.0f);
    auto r = read (meter);
    EXPECT_EQ (r.powerDb, -std::numeric_limits<float>::infinity());
    EXPECT_EQ (r.peakDb, -std::numeric_limits<float>::infinity());
    EXPECT_EQ (r.overs, 0);

    feed (meter, std::vector<double> (4800, 0.0));
    r = read (meter);
    EXPECT_EQ (r.powerDb, -std::numeric_limits<float>::infinity());
    EXPECT_EQ (r.peakDb, -std::numeric_limits<float>::infinity());

    feed (meter, phaseShiftedSine (1000, 48000, 0.5, 4800));
    r = read (meter);
    EXPECT_NEAR (r.peakDb, -6.02, 0.1);
    r = read (meter);
    EXPECT_EQ (r.powerDb, -std::numeric_limits<float>::infinity());
    EXPECT_EQ (r.peakDb, -std::numeric_limits<float>::infinity());
    EXPECT_EQ (r.overs, 0);

    unsigned char untouched[16];
    std::fill (std::begin (untouched), std::end (untouched), 0x5a);
    meter.getParameter (1, untouched);
    for (unsigned char c : untouched)
        ASSERT_EQ (c, 0x5a);
}

TEST (KavelMeter, RateClassesChangeAboveTheirBoundaries)
{
    struct Case { float rate; int tables; };
    const Case cases[] = {
        { 44100.0f, 0 }, { 60000.0f, 0 }, { 60001.0f, 1 }, { 96000.0f, 1 }, { 120000.0f, 1 },
        { 120001.0f, 2 }, { 192000.0f, 2 }, { 240000.0f, 2 }, { 240001.0f, 3 }, { 384000.0f, 3 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (KavelMeter::rateClass (c.rate), c.tables) << c.rate;
}

TEST (KavelMeter, OversCountRunsOnce)
{
    KavelMeter meter;
    meter.setSampleRate (44100.0f);

    feed (meter, std::vector<double> (1000, 1.5));
    EXPECT_EQ (read (meter).overs, 1);

    // A slow square wave between -1 and 1 counts overs only where the
    // interpolator rings around its transitions: longer flat parts add none.
    auto squareOvers = [&meter] (size_t halfPeriod)
    {
        meter.reset();
        std::vector<double> square (halfPeriod * 10);
        for (size_t i = 0; i < square.size(); ++i)
            square[i] = (i / halfPeriod) % 2 == 0 ? 1.0 : -1.0;
        feed (meter, square);
        return read (meter).overs;
    };
    const int overs = squareOvers (2000);
    EXPECT_GE (overs, 9);
    EXPECT_LE (overs, 9 * 16 + 1);
    EXPECT_EQ (squareOvers (8000), overs);
}

TEST (KavelMeter, ReleaseAndHoldShapeTheEnvelopes)
{
    // A 100 ms burst at full scale, then -20 dB; the levels from 200 to 300 ms
    // after the burst (the splitter's own ringing has died down by then).
    auto afterBurst = [] (float releaseMs, float holdSeconds)
    {
        KavelMeter meter;
        meter.setSampleRate (44100.0f);
        set (meter, KavelMeter::kParamReleaseTime, releaseMs);
        set (meter, KavelMeter::kParamHoldTime, holdSeconds);
        feed (meter, phaseShiftedSine (1000, 44100, 1.0, 4410));
        feed (meter, phaseShiftedSine (1000, 44100, 0.1, 8820, 4410));
        read (meter);
        feed (meter, phaseShiftedSine (1000, 44100, 0.1, 4410, 13230));
        return read (meter);
    };

    // Release 0 and hold 0: both envelopes follow the signal at once.
    const auto fast = afterBurst (0.0f, 0.0f);
    EXPECT_NEAR (fast.powerDb, -23.01, 0.1);
    EXPECT_NEAR (fast.peakDb, -20.0, 0.1);

    // The distance to the signal falls to 1/1000 in 1 s: after 200 ms it is a
    // quarter of what it was (-6 dB for the power, -12 dB for the peak, and
    // less where the quiet signal's own level adds in).
    const auto slow = afterBurst (1000.0f, 0.0f);
    EXPECT_GT (slow.powerDb, -3.01 - 6.5);
    EXPECT_LT (slow.powerDb, -3.01 - 5.0);
    EXPECT_GT (slow.peakDb, -13.0);
    EXPECT_LT (slow.peakDb, -9.5);

    // A 1 s hold keeps the peak of the burst.
    const auto held = afterBurst (0.0f, 1.0f);
    EXPECT_NEAR (held.peakDb, 0.0, 0.1);
    EXPECT_NEAR (held.powerDb, -23.01, 0.1);
}

TEST (KavelMeter, PassesAudioUnchangedAndFloatFormAgrees)
{
    auto s = phaseShiftedSine (440, 44100, 0.8, 1000);
    std::vector<double> out (s.size());
    KavelMeter a;
    a.setSampleRate (44100.0f);
    a.process (s.data(), out.data(), (int) s.size());
    EXPECT_EQ (out, s);

    std::vector<float> f (s.begin(), s.end()), fout (s.size());
    KavelMeter b;
    b.setSampleRate (44100.0f);
    b.process (f.data(), fout.data(), (int) f.size());
    EXPECT_EQ (fout, f);

    std::vector<double> rounded (f.begin(), f.end());
    KavelMeter c;
    c.setSampleRate (44100.0f);
    c.process (rounded.data(), nullptr, (int) rounded.size());
    const auto rb = read (b), rc = read (c);
    EXPECT_EQ (rb.powerDb, rc.powerDb);
    EXPECT_EQ (rb.peakDb, rc.peakDb);
}

TEST (KavelMeter, ReadingFromAnotherThreadWhileProcessing)
{
    KavelMeter meter;
    meter.setSampleRate (44100.0f);
    std::atomic<bool> done { false };
    std::atomic<int> overs { 0 };

    std::thread reader ([&]
    {
        for (int i = 0; i < 5000; ++i)
        {
            overs += read (meter).overs;
            set (meter, KavelMeter::kParamReleaseTime, (float) (i % 7) * 50.0f);
        }
        done = true;
    });

    // Every block holds one run of overs; none may be lost or counted twice.
    std::vector<double> block (256, 0.0);
    int blocks = 0;
    while (! done)
    {
        std::fill (block.begin(), block.end(), 0.0);
        std::fill (block.begin() + 100, block.begin() + 110, 1.2);
        meter.process (block.data(), block.data(), (int) block.size());
        ++blocks;
    }
    reader.join();
    overs += read (meter).overs;
    EXPECT_EQ (overs.load(), blocks);
}
