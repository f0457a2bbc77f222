/*
 * Checks the filters that designEQBand computes from one band's settings. A test builds an
 * EQBandRecord with band, has it designed into four section records, and measures their combined
 * response in decibels through responseDb. Some tests compare that response with expected ranges,
 * others compare two designs with each other. The optional state-space form of the same design is
 * evaluated independently here and must give the same response as the section records.
 */
#include "audio/dsp/KavelEQDesign.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

namespace
{
EQBandRecord band (int type, float frequency, float gain, float q, int order, float rate = 44100.0f)
{
    EQBandRecord r;
    r.sampleRate = rate;
    r.type = type;
    r.frequency = frequency;
    r.gain = gain;
    r.q = q;
    r.order = order;
    return r;
}

// Magnitude to decibels: 1 gives 0, 0.001 gives -60, and a zero magnitude gives minus infinity.
double dB (double magnitude) { return 20.0 * std::log10 (magnitude); }

// eqBandMagnitude takes the frequency as a fraction of the sample rate, so 22050 Hz at 44100 is
// 0.5. The rate given here must be the one the band was designed for, or the response is read at
// the wrong frequency.
double responseDb (const EQSectionRecord records[4], double hz, double rate = 44100.0)
{
    return dB (eqBandMagnitude (records, hz / rate));
}

// Response of the state-space sections: d + C (zI - A)^-1 B per section.
double stateSpaceMagnitude (const EQStateSpaceSection sections[4], double fraction)
{
    // The point on the unit circle for this frequency; a fraction of 0.5 is the Nyquist frequency,
    // where z is -1.
    const std::complex<double> z = std::polar (1.0, 2.0 * 3.14159265358979323846 * fraction);
    std::complex<double> h = 1.0;
    for (int i = 0; i < 4; ++i)
    {
        const auto& s = sections[i];
        // Both diagonal entries of A are s.a, so zI - A has zp twice on its diagonal and its
        // determinant is zp squared minus a12 times a21.
        const std::complex<double> zp = z - (double) s.a;
        const std::complex<double> det = zp * zp - (double) s.a12 * (double) s.a21;
        // x1 and x2 are the two entries of (zI - A)^-1 B, written out with the closed inverse of a
        // 2x2 matrix.
        const std::complex<double> x1 = (zp * (double) s.b1 + (double) s.a12 * (double) s.b2) / det;
        const std::complex<double> x2 = ((double) s.a21 * (double) s.b1 + zp * (double) s.b2) / det;
        // The sections run in series, so their complex responses multiply. The magnitude is taken
        // only after the last one.
        h *= (double) s.d + (double) s.c1 * x1 + (double) s.c2 * x2;
    }
    return std::abs (h);
}

// Expected response at hz: between lowDb and highDb.
struct Probe { double hz; double lowDb; double highDb; };

struct ResponseCase
{
    const char* name;
    EQBandRecord band;
    std::vector<Probe> probes;
};
} // namespace

// Each case is designed once and probed at a few frequencies. A lower limit of -200 dB means that
// only the amount of attenuation matters. The +12 low shelf shows that the corner lies 3 dB below
// the full gain, at 9 dB, and not at half the gain; the 6 dB shelves cannot tell these apart,
// since both give 3 dB.
TEST (KavelEQDesign, ResponsesMatchTheirSettings)
{
    // Shelving elliptic bands keep a pass tolerance of 0.05 x gain (0.3 dB at
    // 6 dB) and a stop tolerance of 0.1 dB for boosts, 0.05 x gain for cuts.
    const ResponseCase cases[] = {
        { "peaking +6", band (kEQPresence, 1000, 6, 1, 1), { { 1000, 5.98, 6.02 }, { 707, 3.91, 4.01 }, { 1414, 3.91, 4.01 }, { 20, -0.02, 0.02 } } },
        { "peaking -6", band (kEQPresence, 1000, -6, 1, 1), { { 1000, -6.02, -5.98 }, { 707, -4.01, -3.91 }, { 1414, -4.01, -3.91 } } },
        { "low shelf +6", band (kEQLoShelf, 2205, 6, 1, 1), { { 0.001, 5.99, 6.01 }, { 2205, 2.98, 3.02 }, { 22000, -0.05, 0.05 } } },
        { "low shelf +12", band (kEQLoShelf, 2205, 12, 1, 1), { { 0.001, 11.99, 12.01 }, { 2205, 8.98, 9.02 } } },
        { "high shelf +6", band (kEQHiShelf, 2205, 6, 1, 1), { { 22049, 5.98, 6.02 }, { 2205, 2.98, 3.02 }, { 1, -0.01, 0.01 } } },
        { "band stop", band (kEQBandStop, 1000, 0, 2, 2), { { 1000, -200.0, -59.9 }, { 100, -0.101, 0.0 }, { 10000, -0.101, 0.0 } } },
        { "band pass", band (kEQBandPass, 1000, 0, 2, 2), { { 1000, -0.101, 0.0 }, { 100, -200.0, -40.0 }, { 10000, -200.0, -40.0 } } },
        { "presence order 3", band (kEQPresence, 1000, 6, 1, 3), { { 1000, 5.89, 6.01 }, { 20, -0.01, 0.3 }, { 20000, -0.01, 0.3 } } },
        { "presence order 2 cut", band (kEQPresence, 1000, -6, 1, 2), { { 1000, -6.01, -5.69 }, { 20, -0.31, 0.01 } } },
        { "low pass edge", band (kEQLoPass, 1000, 0, 1, 2), { { 1000, -0.11, -0.09 } } },
        { "high pass", band (kEQHiPass, 1000, 0, 1, 2), { { 1000, -0.11, -0.09 }, { 10000, -0.101, 0.0 }, { 300, -200.0, -59.9 } } },
        { "hi shelf order 2", band (kEQHiShelf, 2000, 6, 1, 2), { { 20000, 5.89, 6.01 }, { 100, -0.01, 0.31 } } },
        { "lo shelf order 2", band (kEQLoShelf, 2000, -6, 1, 2), { { 20, -6.01, -5.69 }, { 20000, -0.31, 0.01 } } },
        { "no DC", band (kEQNoDC, 0, 0, 1, 1), { { 1000, -0.01, 0.01 }, { 18, -3.2, -2.8 }, { 0.01, -200.0, -60.0 } } },
    };

    for (const auto& c : cases)
    {
        EQSectionRecord records[4];
        // Probing makes no sense without a design, so a refusal ends the test instead of adding
        // probe failures.
        ASSERT_TRUE (designEQBand (c.band, records)) << c.name;
        for (const auto& p : c.probes)
        {
            const double r = responseDb (records, p.hz);
            EXPECT_GE (r, p.lowDb) << c.name << " at " << p.hz << " Hz";
            EXPECT_LE (r, p.highDb) << c.name << " at " << p.hz << " Hz";
        }
    }
}

TEST (KavelEQDesign, NotchIsDeepAtItsFrequencyAndAsWideAsItsQ)
{
    EQSectionRecord records[4];
    ASSERT_TRUE (designEQBand (band (kEQNotch, 1000, 0, 2, 1), records));
    EXPECT_LT (responseDb (records, 1000), -60.0);

    // -3 dB edges of a Q 2 notch at 1 kHz lie about 500 Hz apart.
    double lower = 0, upper = 0;
    // -3.0103 dB is half power. The scans run inwards from both sides and keep the first frequency
    // below it; 0 means not found yet, which works because the scanned frequencies start at 500.
    // If no edge is found, the checks below fail.
    for (double hz = 500; hz < 1000; hz += 0.5)
        if (lower == 0 && responseDb (records, hz) < -3.0103)
            lower = hz;
    for (double hz = 1500; hz > 1000; hz -= 0.5)
        if (upper == 0 && responseDb (records, hz) < -3.0103)
            upper = hz;
    // The width is frequency over Q, 1000 / 2 = 500 Hz. The edges of an analog notch lie at about
    // 781 and 1281 Hz, since 1000 Hz is their geometric and not their arithmetic mean; the 40 Hz
    // tolerance around 750 and 1250 admits them.
    EXPECT_NEAR (upper - lower, 500.0, 10.0);
    EXPECT_NEAR (lower, 750.0, 40.0);
    EXPECT_NEAR (upper, 1250.0, 40.0);
    EXPECT_NEAR (responseDb (records, 100), 0.0, 0.05);
}

TEST (KavelEQDesign, LowPassStaysWithinItsRippleAndStopBand)
{
    EQSectionRecord records[4];
    ASSERT_TRUE (designEQBand (band (kEQLoPass, 1000, 0, 1, 2), records));

    // The pass band may ripple down by 0.1 dB but must not rise above unity. The sweep ends at 995
    // Hz; the edge at 1000 Hz is probed in the table of ResponsesMatchTheirSettings.
    for (double hz = 1; hz <= 1000; hz += 7)
    {
        const double r = responseDb (records, hz);
        EXPECT_LE (r, 0.001) << hz;
        EXPECT_GE (r, -0.101) << hz;
    }
    // The stop band is checked from 3210 Hz up to just below Nyquist. The slope between 1000 and
    // 3210 Hz is left unchecked.
    for (double hz = 3210; hz < 22050; hz += 11)
        EXPECT_LE (responseDb (records, hz), -59.9) << hz;
}

TEST (KavelEQDesign, BandStopPassesAwayFromTheBand)
{
    EQSectionRecord records[4];
    ASSERT_TRUE (designEQBand (band (kEQBandStop, 1000, 0, 2, 2), records));

    for (double hz : { 10.0, 100.0, 300.0, 3000.0, 10000.0, 20000.0 })
        EXPECT_NEAR (responseDb (records, hz), 0.0, 0.101) << hz;
}

TEST (KavelEQDesign, OutOfRangeTypesGiveFourInactiveRecords)
{
    for (int type : { (int) kEQNone, -1, 15, 1000 })
    {
        EQSectionRecord records[4];
        // Set beforehand so that the test notices if the design leaves the record alone instead of
        // clearing it.
        records[0].active = 1;
        // An unknown type is not an error: the design succeeds and yields sections that pass the
        // signal unchanged.
        EXPECT_TRUE (designEQBand (band (type, 1000, 6, 1, 2), records));
        for (const auto& r : records)
        {
            EXPECT_EQ (r.active, 0) << type;
            EXPECT_EQ (r.b0, 1.0f);
            EXPECT_EQ (r.a1, 0.0f);
        }
    }
}

TEST (KavelEQDesign, OrdersOutsideOneToFourAreClamped)
{
    // An order above four would need more sections than a band holds.
    for (int type : { (int) kEQPresence, (int) kEQBandPass, (int) kEQBandStop, (int) kEQHiPass, (int) kEQLoPass })
    {
        EQSectionRecord clamped[4], four[4], low[4], one[4];
        EQStateSpaceSection ss[4];
        // The state-space output is requested here too, so its conversion also runs with an order
        // that had to be clamped.
        ASSERT_TRUE (designEQBand (band (type, 1000, 6, 1, 50), clamped, ss)) << type;
        ASSERT_TRUE (designEQBand (band (type, 1000, 6, 1, 4), four)) << type;
        ASSERT_TRUE (designEQBand (band (type, 1000, 6, 1, -3), low)) << type;
        ASSERT_TRUE (designEQBand (band (type, 1000, 6, 1, 1), one)) << type;
        for (int i = 0; i < 4; ++i)
        {
            // Exact equality is right here: once 50 has become 4 and -3 has become 1, both designs
            // run the same arithmetic on the same input.
            EXPECT_EQ (clamped[i].b1, four[i].b1) << type;
            EXPECT_EQ (clamped[i].a2, four[i].a2) << type;
            EXPECT_EQ (low[i].b1, one[i].b1) << type;
            EXPECT_EQ (low[i].a2, one[i].a2) << type;
        }
    }
}

TEST (KavelEQDesign, StateSpaceSectionsMatchTheTransferFunctions)
{
    std::vector<EQBandRecord> bands;
    for (float rate : { 44100.0f, 96000.0f, 192000.0f })
    {
        // Every type is combined with four orders, three frequencies, a cut and a boost, which
        // makes 24 bands per type at each rate.
        for (int type = 1; type < kEQNumBandTypes; ++type)
            for (int order = 1; order <= 4; ++order)
                for (float hz : { 30.0f, 1000.0f, 12000.0f })
                    for (float gain : { -12.0f, 3.0f })
                        bands.push_back (band (type, hz, gain, 1.5f, order, rate));
    }

    for (const auto& b : bands)
    {
        EQSectionRecord records[4];
        EQStateSpaceSection ss[4];
        // Combinations the design refuses have no response to compare.
        if (! designEQBand (b, records, ss))
            continue;

        for (double fraction : { 0.0001, 0.001, 0.01, 0.05, 0.1, 0.2, 0.3, 0.45 })
        {
            const double tf = dB (eqBandMagnitude (records, fraction));
            const double sp = dB (stateSpaceMagnitude (ss, fraction));
            if (tf < -40.0)
                continue; // deep in a stop band single precision decides the digits
            // 0.02 dB is a difference of about 0.23 percent in magnitude.
            EXPECT_NEAR (sp, tf, 0.02) << "type " << b.type << " order " << b.order << " at " << b.frequency
                                       << " Hz, rate " << b.sampleRate << ", fraction " << fraction;
        }
    }
}

TEST (KavelEQDesign, FixedFiltersHaveTheirKnownShapes)
{
    EQSectionRecord riaa[4], deRiaa[4], emph[4], deemph[4];
    // Frequency and gain are 0 for these four types, so the curves cannot come from those
    // settings.
    ASSERT_TRUE (designEQBand (band (kEQRiaa, 0, 0, 1, 1), riaa));
    ASSERT_TRUE (designEQBand (band (kEQDeRiaa, 0, 0, 1, 1), deRiaa));
    ASSERT_TRUE (designEQBand (band (kEQEmph, 0, 0, 1, 1), emph));
    ASSERT_TRUE (designEQBand (band (kEQDeemph, 0, 0, 1, 1), deemph));

    // "RIAA" is the recording curve: about 19.3 dB down at 20 Hz and well up at
    // 20 kHz against 1 kHz (the matched design flattens it near Nyquist);
    // "DE RIAA" undoes it.
    EXPECT_NEAR (responseDb (riaa, 20) - responseDb (riaa, 1000), -19.3, 0.3);
    EXPECT_GT (responseDb (riaa, 20000) - responseDb (riaa, 1000), 15.0);
    EXPECT_NEAR (responseDb (deRiaa, 1000), 0.0, 0.5);
    for (double hz : { 20.0, 1000.0, 10000.0 })
    {
        // Decibels that add up to 0 mean magnitudes that multiply to 1, so each filter of a pair
        // cancels the other.
        EXPECT_NEAR (responseDb (riaa, hz) + responseDb (deRiaa, hz), 0.0, 0.01) << hz;
        EXPECT_NEAR (responseDb (emph, hz) + responseDb (deemph, hz), 0.0, 0.01) << hz;
    }
    EXPECT_NEAR (responseDb (emph, 1), 0.0, 0.01);
    EXPECT_GT (responseDb (emph, 15000), 8.0);
}
