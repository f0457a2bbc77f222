/*
 * Feeds synthetic DSD streams through the reader, the decimator and the filter tables and compares
 * the results with calculated signals. openDsd builds a reader straight from an in-memory file
 * with a chosen mode, rate limit and gain; a refused file shows as a sampleRate of 0. For PCM the
 * bits pass a 384-tap first stage that divides the rate by 8 and then two or more halving stages;
 * for DoP they are packed unfiltered behind a marker byte. The last two tests check the filter
 * responses and the decimator without a reader.
 */
#include "audio/formats/DsdAudioFormat.h"
#include "audio/formats/DsdAudioFormatReader.h"
#include "audio/formats/DsdDecimator.h"
#include "audio/formats/DsdFilterDesign.h"

#include "FormatTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using namespace FormatTestSupport;

namespace
{
constexpr uint32_t kDsd64 = 2822400;
constexpr uint32_t kDsd128 = 5644800;

// The stream keeps its own copy of the bytes (true), so a temporary block may be passed in.
std::unique_ptr<DsdAudioFormatReader> openDsd (const juce::MemoryBlock& file, int mode, int limit, double gainDb)
{
    return std::make_unique<DsdAudioFormatReader> (new juce::MemoryInputStream (file, true), mode, limit, gainDb);
}

// 0x55 alternates ones and zeros, so the +1/-1 stream averages to zero.
juce::MemoryBlock idleDsf (int channels, size_t bytesPerChannel, uint32_t rate)
{
    return makeDsfFromBytes (std::vector<std::vector<uint8_t>> ((size_t) channels, std::vector<uint8_t> (bytesPerChannel, 0x55)), rate);
}

double toDb (double ratio)
{
    return 20.0 * std::log10 (ratio);
}
} // namespace

TEST (DsdAudioFormatReader, DecimatesASigmaDeltaSineWithTheRightLevelDelayAndNoSpurs)
{
    // A tone with a whole number of cycles in the analysed 65536 frames, so the
    // spectrum has no leakage to hide spurs under.
    constexpr int analysed = 65536, settle = 8192;
    const double frequency = 743.0 * 88200.0 / analysed; // 999.95 Hz
    const double amplitude = 0.5;

    const auto bits = sigmaDelta (amplitude, frequency, kDsd64, (size_t) (analysed + settle + 2048) * 32);
    const auto reader = openDsd (makeDsf ({ bits }, kDsd64), 0, 96000, 0.0);

    ASSERT_EQ (reader->sampleRate, 88200.0);
    // The reported 75 frames must already be taken out of the output. Left in, they would show in
    // the phase check as about 13 frames, since the tone repeats every 88.2.
    ASSERT_EQ (reader->getDelay(), 75);
    const auto pcm = readFloats (*reader, settle + analysed);
    const float* segment = pcm.getReadPointer (0) + settle;

    const auto tone = measureTone (segment, analysed, frequency, 88200.0);
    EXPECT_NEAR (toDb (tone.amplitude / amplitude), 0.0, 0.1);

    // Frame k must line up with the modulator's input at time k / 88200.
    const double expectedPhase = std::fmod (2.0 * M_PI * frequency * settle / 88200.0, 2.0 * M_PI);
    // remainder folds the difference into -pi to pi, so phases near 0 and near 2 pi count as
    // close. The limit of 0.1 frame is about 0.0071 rad here.
    const double phaseError = std::remainder (expectedPhase - tone.phase, 2.0 * M_PI);
    EXPECT_LT (std::abs (phaseError / (2.0 * M_PI * frequency) * 88200.0), 0.1) << "delay in output samples";

    const auto spectrum = spectrumDb (segment, analysed);
    double worst = -400.0;
    int worstBin = 0;
    // The bounds are bins 15 and 14860, 20 Hz to 20 kHz. The tone sits in bin 743 and is left out
    // with three bins either side.
    for (int k = (int) std::ceil (20.0 * analysed / 88200.0); k <= (int) (20000.0 * analysed / 88200.0); ++k)
    {
        if (std::abs (k - 743) <= 3)
            continue;
        if (spectrum[(size_t) k] > worst)
        {
            worst = spectrum[(size_t) k];
            worstBin = k;
        }
    }
    EXPECT_LT (worst, -100.0) << "at " << worstBin * 88200.0 / analysed << " Hz";
}

TEST (DsdAudioFormatReader, FormatEntryOpensWithItsDefaultsAndAppliesTheGain)
{
    const double frequency = 1000.0;
    const auto bits = sigmaDelta (0.25, frequency, kDsd64, (size_t) 16384 * 32);
    const auto file = makeDsf ({ bits, bits }, kDsd64);

    DsdAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (new juce::MemoryInputStream (file, true), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->getFormatName(), "DSD file");
    EXPECT_EQ (reader->sampleRate, 88200.0);
    // The entry's default gain is 6 dB: 10^(6/20) = 1.9953.
    EXPECT_NEAR (static_cast<DsdAudioFormatReader&> (*reader).getLinearGain(), 1.9953, 1e-4);

    const auto pcm = readFloats (*reader, 12000);
    for (int c = 0; c < 2; ++c)
    {
        const auto tone = measureTone (pcm.getReadPointer (c) + 2000, 8820, frequency, 88200.0);
        EXPECT_NEAR (toDb (tone.amplitude / 0.25), 6.0, 0.1);
    }
}

TEST (DsdAudioFormatReader, IdlePatternDecodesToExactZeros)
{
    // The two limits select decimation by 32 and by 64, so both filter chains have to cancel the
    // pattern exactly, not just to a low level.
    for (int limit : { 96000, 48000 })
    {
        const auto reader = openDsd (idleDsf (2, 3 * 4096, kDsd64), 0, limit, 6.0);
        ASSERT_GT (reader->lengthInSamples, 0);

        const auto pcm = readFloats (*reader, (int) reader->lengthInSamples);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < pcm.getNumSamples(); ++i)
                ASSERT_EQ (pcm.getSample (c, i), 0.0f) << "limit " << limit << " channel " << c << " frame " << i;
    }
}

TEST (DsdAudioFormatReader, ChoosesModeRateDecimationAndDelayByTheRules)
{
    struct Case
    {
        uint32_t dsdRate;
        int mode, limit;
        bool dop;
        double rate;
        int decimation, delay;
    };

    // Limit 48000 selects decimation 64 and the higher ones 32, even where the PCM rate then
    // exceeds the limit, as with DSD128 at 96000 giving 176400. DoP is held to the limit: it needs
    // DSD rate / 16, so DSD128 at limit 176400 falls back to PCM.
    const Case cases[] = {
        { kDsd64, 0, 96000, false, 88200, 32, 75 },
        { kDsd64, 0, 48000, false, 44100, 64, 73 },
        { kDsd128, 0, 96000, false, 176400, 32, 75 },
        { kDsd128, 0, 48000, false, 88200, 64, 73 },
        { kDsd64, 1, 96000, false, 88200, 32, 75 },   // DoP asked, limit too low
        { kDsd64, 3, 352800, false, 88200, 32, 75 },  // mode 3 is PCM
        { kDsd64, 1, 176400, true, 176400, 0, 0 },    // DoP plays at DSD rate / 16
        { kDsd64, 2, 352800, true, 176400, 0, 0 },
        { kDsd128, 1, 352800, true, 352800, 0, 0 },
        { kDsd128, 1, 176400, false, 176400, 32, 75 }, // DoP would need 352800
    };

    // Two channels of two blocks each: 16384 data bytes.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.dsdRate << " mode " << c.mode << " limit " << c.limit);
        const auto reader = openDsd (idleDsf (2, 2 * 4096, c.dsdRate), c.mode, c.limit, 6.0);

        EXPECT_EQ (reader->isDoP(), c.dop);
        EXPECT_EQ (reader->sampleRate, c.rate);
        EXPECT_EQ (reader->numChannels, 2u);
        EXPECT_EQ (reader->bitsPerSample, 32u);
        EXPECT_TRUE (reader->usesFloatingPointData);

        if (c.dop)
        {
            // A DoP frame takes two bytes from each of the two channels, 4 bytes in all, so 4096
            // frames.
            EXPECT_EQ (reader->lengthInSamples, 16384 / 4);
        }
        else
        {
            EXPECT_EQ (reader->getDecimationFactor(), c.decimation);
            EXPECT_EQ (reader->getDelay(), c.delay);
            // Each channel has 65536 bits: 2048 frames at decimation 32, 1024 at 64.
            EXPECT_EQ (reader->lengthInSamples, 16384 * 8 / (2 * c.decimation));
        }
    }
}

TEST (DsdAudioFormatReader, RefusesWhatItCannotPlay)
{
    // Layout of the valid file: "DSD " at 0, "fmt " at 28 (channel count at 52,
    // rate at 56), "data" at 80 (size at 84), samples from 92.
    const auto valid = idleDsf (2, 4096, kDsd64);

    struct Case
    {
        const char* what;
        std::function<void (juce::MemoryBlock&)> damage;
    };

    // A chunk's size includes its 12-byte header, so 5 is too short and 12 + 3 * 8192 reaches
    // beyond the 8192 data bytes present. The huge size is the largest signed 64-bit value, so
    // adding a position to it would overflow.
    const Case cases[] = {
        { "a DFF file", [] (auto& f) { f.copyFrom ("FRM8", 0, 4); } },
        { "an unknown first tag", [] (auto& f) { f.copyFrom ("RIFF", 0, 4); } },
        { "no fmt chunk", [] (auto& f) { f.copyFrom ("junk", 28, 4); } },
        { "no data chunk", [] (auto& f) { f.copyFrom ("junk", 80, 4); } },
        { "zero channels", [] (auto& f) { poke32 (f, 52, 0); } },
        { "seven channels", [] (auto& f) { poke32 (f, 52, 7); } },
        { "a rate below DSD64", [] (auto& f) { poke32 (f, 56, 1411200); } },
        { "a chunk of size 0", [] (auto& f) { poke64 (f, 32, 0); } },
        { "a chunk shorter than its header", [] (auto& f) { poke64 (f, 84, 5); } },
        { "a chunk past the end of the file", [] (auto& f) { poke64 (f, 84, 12 + 3 * 8192); } },
        { "a huge chunk size", [] (auto& f) { poke64 (f, 84, ~(uint64_t) 0 >> 1); } },
        { "a file cut inside its data", [] (auto& f) { f.setSize (f.getSize() - 100); } },
        { "a file cut inside its header", [] (auto& f) { f.setSize (20); } },
    };

    DsdAudioFormat format;
    // The undamaged file must open first, or the refusals below would prove nothing.
    ASSERT_GT (openDsd (valid, 0, 96000, 6.0)->sampleRate, 0.0);

    for (const auto& c : cases)
    {
        auto file = valid;
        c.damage (file);

        EXPECT_EQ (openDsd (file, 0, 96000, 6.0)->sampleRate, 0.0) << c.what;
        EXPECT_EQ (openDsd (file, 1, 352800, 6.0)->sampleRate, 0.0) << c.what;

        // Refused by the format entry; the caller keeps its stream when it asks to.
        juce::MemoryInputStream stream (file, false);
        // false leaves the stream to the caller. It lives on the stack here, so a delete inside
        // the format would be fatal.
        EXPECT_EQ (format.createReaderFor (&stream, false), nullptr) << c.what;
        EXPECT_TRUE (stream.setPosition (0));
    }
}

TEST (DsdAudioFormatReader, DoPFramesCarryAlternatingMarkersAndTheBitsInOrder)
{
    std::vector<uint8_t> left (4096), right (4096);
    for (size_t i = 0; i < left.size(); ++i)
    {
        left[i] = (uint8_t) i;
        // The right channel holds the complement of the left, so swapped channels cannot pass.
        right[i] = (uint8_t) (0xFF - i);
    }

    const auto reader = openDsd (makeDsfFromBytes ({ left, right }, kDsd64), 1, 176400, 0.0);
    ASSERT_TRUE (reader->isDoP());
    ASSERT_EQ (reader->lengthInSamples, 2048);

    // DSF stores the earliest bit lowest while DoP sends it highest, so each byte is mirrored:
    // 0x01 becomes 0x80.
    auto reversed = [] (uint32_t v)
    {
        uint32_t r = 0;
        for (int b = 0; b < 8; ++b)
            r |= ((v >> b) & 1u) << (7 - b);
        return r;
    };

    // A read from an odd frame keeps the stream's marker sequence.
    for (juce::int64 start : { 0, 7 })
    {
        const auto pcm = readFloats (*reader, 16, start);
        for (int i = 0; i < 16; ++i)
        {
            const juce::int64 f = start + i;
            // Scaling by 2^31 recovers the integer word; its low byte is zero, so the 24 bits that
            // matter fit a float exactly. Frame 0 holds bytes 0 and 1 and gives 0x05008000; frame
            // 7 holds 14 and 15 and gives 0xFA70F000.
            const auto word = (uint32_t) (int32_t) std::lrint ((double) pcm.getSample (0, i) * 2147483648.0);
            const uint32_t marker = f % 2 == 0 ? 0x05u : 0xFAu;
            EXPECT_EQ (word, (marker << 24) | (reversed (left[(size_t) (2 * f)]) << 16) | (reversed (left[(size_t) (2 * f + 1)]) << 8))
                << "frame " << f;

            const auto rightWord = (uint32_t) (int32_t) std::lrint ((double) pcm.getSample (1, i) * 2147483648.0);
            EXPECT_EQ (rightWord >> 24, marker);
            EXPECT_EQ ((rightWord >> 16) & 0xFF, reversed (right[(size_t) (2 * f)]));
        }
    }
}

TEST (DsdAudioFormatReader, SixChannelsKeepTheirOwnSignalsAndPolarity)
{
    constexpr size_t bitsPerChannel = (size_t) 6 * 4096 * 8;
    std::vector<std::vector<int8_t>> channels;
    // The channels carry constant levels from -0.25 to 0.25 in steps of 0.1. They all differ and
    // come in both signs, so a swapped channel or inverted polarity moves a mean by at least 0.1.
    for (int c = 0; c < 6; ++c)
        channels.push_back (sigmaDelta (0.0, 0.0, kDsd64, bitsPerChannel, (c - 2.5) * 0.1));

    const auto reader = openDsd (makeDsf (channels, kDsd64), 0, 96000, 0.0);
    ASSERT_EQ (reader->numChannels, 6u);

    const auto pcm = readFloats (*reader, (int) reader->lengthInSamples);
    for (int c = 0; c < 6; ++c)
    {
        double mean = 0.0;
        for (int i = 1000; i < 5000; ++i)
            mean += pcm.getSample (c, i);
        EXPECT_NEAR (mean / 4000.0, (c - 2.5) * 0.1, 1e-3) << "channel " << c;
    }
}

TEST (DsdAudioFormatReader, ReadsAtAnyPositionGiveTheSequentialSamplesAndNothingPastTheEnd)
{
    const auto bits = sigmaDelta (0.4, 3000.0, kDsd64, (size_t) 12 * 4096 * 8);
    const auto file = makeDsf ({ bits, bits }, kDsd64);

    const auto sequentialReader = openDsd (file, 0, 96000, 0.0);
    const int length = (int) sequentialReader->lengthInSamples;
    const auto sequential = readFloats (*sequentialReader, length);

    // A second reader jumps backwards and forwards. Equality is exact, so after each seek the
    // filters must be given enough earlier bits to reach the same state as in a run from the
    // start.
    const auto reader = openDsd (file, 0, 96000, 0.0);
    for (juce::int64 start : { 9000, 5000, 100, 3000, 0 })
    {
        const auto part = readFloats (*reader, 1500, start);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 1500; ++i)
                ASSERT_EQ (part.getSample (c, i), sequential.getSample (c, (int) start + i)) << "start " << start << " frame " << i;
    }

    // Frames past the end are not decoded.
    const auto tail = readFloats (*reader, 4, length - 2);
    EXPECT_EQ (tail.getSample (0, 1), sequential.getSample (0, length - 1));
    // The comparison relies on readFloats filling its buffer with 0xA5 bytes before it reads;
    // frames still holding that pattern were not written.
    float filler;
    std::memset (&filler, 0xA5, sizeof (filler));
    EXPECT_EQ (tail.getSample (0, 2), filler);
    EXPECT_EQ (tail.getSample (1, 3), filler);
}

TEST (DsdAudioFormatReader, TwoReadersDecodeAtTheSameTimeWithoutDisturbingEachOther)
{
    const auto a = makeDsf ({ sigmaDelta (0.4, 1000.0, kDsd64, (size_t) 8 * 4096 * 8) }, kDsd64);
    const auto b = makeDsf ({ sigmaDelta (0.3, 2500.0, kDsd64, (size_t) 8 * 4096 * 8) }, kDsd64);

    // Each file is first decoded alone as the reference, so working memory shared between readers
    // could show as a difference in the threaded run.
    const auto aAlone = readFloats (*openDsd (a, 0, 96000, 0.0), 8000);
    const auto bAlone = readFloats (*openDsd (b, 0, 96000, 0.0), 8000);

    juce::AudioBuffer<float> aTogether, bTogether;
    std::thread other ([&] { bTogether = readFloats (*openDsd (b, 0, 96000, 0.0), 8000); });
    aTogether = readFloats (*openDsd (a, 0, 96000, 0.0), 8000);
    other.join();

    for (int i = 0; i < 8000; ++i)
    {
        ASSERT_EQ (aTogether.getSample (0, i), aAlone.getSample (0, i)) << i;
        ASSERT_EQ (bTogether.getSample (0, i), bAlone.getSample (0, i)) << i;
    }
}

TEST (DsdFilterDesign, CascadeIsFlatInTheBandAndRejectsEverythingThatFoldsIntoIt)
{
    const auto& taps = DsdFilterDesign::firstStageTaps();
    const auto& stages = DsdFilterDesign::halvingStages();

    // Response of a symmetric filter, taken around its centre at (384 - 1) / 2 = 191.5 so that the
    // result is real; f is a fraction of the DSD rate.
    auto firstStage = [&] (double f)
    {
        double a = 0.0;
        for (size_t t = 0; t < taps.size(); ++t)
            a += taps[t] * std::cos (2.0 * M_PI * f * ((double) t - (taps.size() - 1) / 2.0));
        return a;
    };
    // c[n] is the centre tap and c[k] serves a pair of taps at the odd distance 2n - 1 - 2k. With
    // n = 2 the pairs sit 3 and 1 samples away.
    auto halfBand = [] (const HalfBandStage& s, double f)
    {
        double a = s.c[s.n];
        for (int k = 0; k < s.n; ++k)
            a += 2.0 * s.c[k] * std::cos (2.0 * M_PI * f * (2 * s.n - 1 - 2 * k));
        return s.gain * a;
    };

    for (const auto& s : stages)
    {
        EXPECT_EQ (s.c[s.n], 0.5);
        EXPECT_NEAR (halfBand (s, 0.0), 1.0, 1e-15);
    }
    EXPECT_NEAR (firstStage (0.0), 1.0, 1e-15);

    for (int halvings : { 2, 3 })
    {
        const int decimation = 8 << halvings;
        auto cascade = [&] (double f) // f as a fraction of the DSD rate
        {
            double a = firstStage (f);
            // The chain uses the last of the four stages: 2 and 3 for decimation 32, 1 to 3 for
            // 64. Its step i takes input at the DSD rate over 8 * 2^i, so f is scaled up to a
            // fraction of that rate.
            for (int i = 0; i < halvings; ++i)
                a *= halfBand (stages[(size_t) (4 - halvings + i)], f * 8.0 * (1 << i));
            return a;
        };

        // The band is 0 .. 0.4535 of the output rate (20 kHz at 44.1 kHz).
        double worstRipple = 0.0, worstAlias = 0.0;
        for (int i = 0; i <= 400; ++i)
        {
            const double fo = 0.4535 * i / 400.0;
            worstRipple = std::max (worstRipple, std::abs (toDb (std::abs (cascade (fo / decimation)))));

            // Input at k - fo and k + fo output rates lands on fo after decimation. Images above
            // half the DSD rate do not exist and are skipped, for example 16 + fo at decimation
            // 32.
            for (int k = 1; k <= decimation / 2; ++k)
                for (double image : { k - fo, k + fo })
                    if (image / decimation <= 0.5)
                        worstAlias = std::max (worstAlias, std::abs (cascade (image / decimation)));
        }

        EXPECT_LT (worstRipple, 1e-4) << "decimation " << decimation;
        EXPECT_LT (toDb (worstAlias), -150.0) << "decimation " << decimation;
    }
}

// The decimator's fast paths give what the filters define, computed the plain
// way: the 384 taps over the +1/-1 bits (after the idle history), then each
// halving stage's formula over its input after 4n - 2 zeros, then the gain.
TEST (DsdDecimator, OutputMatchesTheDirectFormFilters)
{
    constexpr int blocks = 6;
    const auto& taps = DsdFilterDesign::firstStageTaps();
    ASSERT_EQ (taps.size(), (size_t) DsdFilterDesign::kFirstStageTaps);

    std::vector<int8_t> noise ((size_t) blocks * 4096 * 8);
    uint32_t state = 1;
    for (auto& bit : noise)
    {
        // The unsigned state wraps modulo 2^32. The top bit is used because the low bits of such a
        // generator repeat quickly.
        state = state * 1664525u + 1013904223u;
        bit = (state >> 31) != 0 ? 1 : -1;
    }

    const struct
    {
        const char* name;
        std::vector<int8_t> bits;
    } signals[] = { { "sigma-delta sine", sigmaDelta (0.45, 997.0, kDsd64, (size_t) blocks * 4096 * 8) },
                    { "random bits", noise } };

    // These rates need 2, 3 and 4 halvings (2822400 / 22050 = 128 = 8 << 4), so every halving
    // stage gets used.
    for (int pcmRate : { 88200, 44100, 22050 })
        for (const auto& signal : signals)
        {
            DsdDecimator decimator;
            decimator.create (kDsd64, pcmRate, 6.0, 1);
            const int halvings = decimator.getNumHalvingStages();

            std::vector<float> output;
            std::vector<uint8_t> block (4096);
            std::vector<float> out ((size_t) decimator.getOutputSamplesPerBlock());
            for (int b = 0; b < blocks; ++b)
            {
                std::fill (block.begin(), block.end(), 0);
                for (size_t i = 0; i < (size_t) 4096 * 8; ++i)
                    if (signal.bits[(size_t) b * 4096 * 8 + i] > 0)
                        block[i / 8] |= (uint8_t) (1u << (i % 8));
                // One decimator takes all blocks in order and must carry its history across them.
                // The reference below filters the whole stream in one go, so a break at a block
                // edge would show.
                const int n = decimator.decimate (0, block.data(), out.data(), (int) out.size());
                output.insert (output.end(), out.begin(), out.begin() + n);
            }

            std::vector<double> x;
            std::vector<int8_t> stream;
            // 376 bits of history plus the first new byte fill the 384 taps, so each input byte
            // yields one value.
            for (int i = 0; i < 47 * 8; ++i)
                stream.push_back (i % 2 == 0 ? 1 : -1);   // 0x55, earliest bit first
            stream.insert (stream.end(), signal.bits.begin(), signal.bits.end());
            for (size_t i = 0; 8 * i + taps.size() <= stream.size(); ++i)
            {
                double sum = 0.0;
                for (size_t t = 0; t < taps.size(); ++t)
                    sum += taps[t] * stream[8 * i + t];
                x.push_back (sum);
            }

            for (int s = 4 - halvings; s < 4; ++s)
            {
                const auto& stage = DsdFilterDesign::halvingStages()[(size_t) s];
                const int n = stage.n;
                // The filter spans 4n - 1 samples, so 4n - 2 zeros let the first output use just
                // one real sample.
                x.insert (x.begin(), (size_t) (4 * n - 2), 0.0);
                std::vector<double> y;
                for (size_t j = 0; 2 * j + 4 * n - 2 < x.size(); ++j)
                {
                    // The centre tap sits at offset 2n - 1 and the pairs lie evenly around it:
                    // with n = 2, offset 3 with the pairs 0 and 6, 2 and 4.
                    double sum = stage.c[n] * x[2 * j + 2 * n - 1];
                    for (int k = 0; k < n; ++k)
                        sum += stage.c[k] * (x[2 * j + 2 * k] + x[2 * j + 4 * n - 2 - 2 * k]);
                    y.push_back (stage.gain * sum);
                }
                x = std::move (y);
            }

            ASSERT_EQ (output.size(), (size_t) blocks * decimator.getOutputSamplesPerBlock()) << pcmRate;
            ASSERT_GE (x.size(), output.size()) << pcmRate;
            double worst = 0.0;
            for (size_t i = 0; i < output.size(); ++i)
                worst = std::max (worst, std::abs (output[i] - x[i] * decimator.getLinearGain()));
            EXPECT_LE (worst, 1.0e-6) << signal.name << " at " << pcmRate;
        }
}
