// Gain, dither, noise shaping and requantisation of the output stage.
#include "audio/dsp/KavelPCM.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// Scales samples by the gain into units of one output step, adds dither and fed-back error and
// rounds as the mode bits ask, then scales back. Control calls store raw settings, from which
// recompute derives one set of values, shaper coefficients included, and publishes it. process
// reads that set once per chunk and keeps generator seeds, error history and dither release per
// channel. A dither restart travels separately, as a request counter.
constexpr double kTwoToMinus31 = 1.0 / 2147483648.0;

// A converging search needs at most a few hundred steps.
constexpr int kMaxShaperIterations = 1000;

// Adding 1 to the upper half makes the values symmetric about 0.5, so the dither has no offset:
// seed 1 gives 2^-31 and seed 2^31 - 2 gives 1 - 2^-31.
double uniform31 (uint32_t seed) { return (double) ((seed & 0x40000000u) != 0 ? seed + 1u : seed) * kTwoToMinus31; }
double uniform19 (uint32_t seed) { return (double) ((seed & 0x40000000u) != 0 ? seed + 4096u : seed) * kTwoToMinus31; }
} // namespace

constexpr uint32_t KavelPCM::kSeedTable[8];

// The default values have gain factor and step 1 and no mode bits, so samples pass unchanged until
// a setter publishes.
KavelPCM::KavelPCM()
    : m_handOver (Derived {}),
      m_channels (std::make_unique<ChannelState[]> (count))
{
    resetChannels();
}

KavelPCM::~KavelPCM() = default;

// Since 2^31 leaves remainder 1, the product's high part is added to its low 31 bits instead of
// dividing; the second fold absorbs a carry. Seed 127774 gives 2147497618, folded to 13970 + 1 =
// 13971. Zero would stay zero, so seeds must start non-zero.
uint32_t KavelPCM::nextSeed31 (uint32_t seed) noexcept
{
    const uint64_t product = 16807u * (uint64_t) seed;
    uint32_t s = (uint32_t) (product & 0x7fffffffu) + (uint32_t) (product >> 31);
    s = (s & 0x7fffffffu) + (s >> 31);
    return s;
}

uint32_t KavelPCM::nextSeed19 (uint32_t seed) noexcept
{
    const uint64_t product = 16807u * (uint64_t) (seed >> 12);
    uint64_t k = (product & 0x7ffffu) + (product >> 19);
    k = (k & 0x7ffffu) + (k >> 19);
    return (uint32_t) (k << 12) & 0x7ffff000u;
}

bool KavelPCM::designNoiseShaper (double frequency, double sampleRate, NoiseShaper& shaper) noexcept
{
    if (! (frequency > 0.0) || ! (sampleRate > 0.0) || ! (frequency < sampleRate * 0.5))
        return false;

    const double c = 1.0 / std::tan (juce::MathConstants<double>::pi * frequency / sampleRate);
    const double c2 = c * c;
    const double A = 2.0 * (0.5000000000000001 - c2) / (c2 + 0.5000000000000001);

    double a1 = 0.0, a2 = 0.0;
    // Returns the shaper's gain at z = -1 less the target. Each call also leaves a1 and a2 set for
    // its p, so after the search they belong to the last p tried.
    auto error = [&] (double p)
    {
        const double v = p * 0.5;
        const double r = std::sinh (v) * 0.7071067811865475;
        const double i = std::cosh (v) * 0.7071067811865476;
        const double den = (r + c) * (r + c) + i * i;
        a1 = 2.0 * (r * r + i * i - c2) / den;
        a2 = ((c - r) * (c - r) + i * i) / den;
        return (2.0 - A) / (1.0 - a1 + a2) - 16.0;
    };

    // Secant search for the pole pair that gives the shaper a gain of 16 at
    // fs/2; bounded, because outside its range it wanders without end.
    double p0 = 5.0, p1 = 10.0;
    double e0 = error (p0), e1 = error (p1);
    int iterations = 0;
    while (std::abs (e1) * 0.0625 > 5.960464477539063e-08)
    {
        if (++iterations > kMaxShaperIterations || ! std::isfinite (e1) || e1 == e0)
            return false;
        const double p2 = p1 - e1 * (p1 - p0) / (e1 - e0);
        p0 = p1;
        e0 = e1;
        p1 = p2;
        e1 = error (p1);
    }

    // Only a stable error filter is of use.
    if (! std::isfinite (a1) || ! std::isfinite (a2) || ! (std::abs (a2) < 1.0) || ! (std::abs (a1) < 1.0 + a2))
        return false;

    shaper.k1 = (float) -a1;
    shaper.k2 = (float) -a2;
    shaper.k3 = (float) (a1 - A);
    shaper.k4 = (float) (a2 - 1.0);
    return true;
}

void KavelPCM::recompute() noexcept
{
    auto& d = m_derived;

    // A frequency the search cannot serve keeps the coefficients in use.
    designNoiseShaper (m_noiseShapingFrequency, m_sampleRate, d.shaper);

    // Gain and scaling to output steps share one factor: 0 dB at 16 bits gives 32768, and step is
    // then 1/32768.
    d.gainFactor = (float) (std::pow (10.0, m_gain * 0.05) * std::pow (2.0, m_wordLength - 1));
    d.step = (float) std::pow (0.5, m_wordLength - 1);

    switch (m_ditherType)
    {
        case kDitherRectangular:       d.mode = kModeFirstGenerator; break;
        case kDitherTriangular:        d.mode = kModeFirstGenerator | kModeSecondGenerator; break;
        case kDitherShapingOnly:       d.mode = kModeShaping; break;
        case kDitherRectangularShaped: d.mode = kModeFirstGenerator | kModeShaping; break;
        default:                       d.mode = 0; break;
    }
    if (m_requantise != 0)
        d.mode |= kModeRequantise;

    const bool shaping = (d.mode & kModeShaping) != 0;
    // In units of the output step: a dither word length of 18 with 16-bit output gives 0.25.
    d.ditherAmplitude = shaping ? (float) std::pow (0.5, m_ditherWordLength - m_wordLength) : 1.0f;
    d.releaseHold = (int) std::floor ((double) (m_releaseTime * m_sampleRate) + 0.5);
    // After the hold the dither halves every releaseHold samples; 100 ms at 44100 Hz gives 4410.
    // With shaping or no hold the factor is 0 and the dither stops in one sample.
    d.releaseFactor = (d.releaseHold > 0 && ! shaping) ? (float) std::pow (0.5, 1.0 / d.releaseHold) : 0.0f;

    m_handOver.publish (d);
}

void KavelPCM::setSampleRate (float rate)
{
    if (! (rate > 0.0f) || ! std::isfinite (rate))
        return;

    m_sampleRate = rate;
    recompute();
}

void KavelPCM::setParameter (int id, const float* value)
{
    if (value == nullptr || id < kParamOff || id > kParamNoiseShapingFrequency)
        return;

    const float v = *value;
    switch (id)
    {
        case kParamOff:
            m_off = truncateSetting (v);
            // Off overrides only the working values; the stored ones come back when it is cleared,
            // including those set meanwhile.
            m_ditherType = m_off != 0 ? 0 : m_storedDitherType;
            m_requantise = m_off != 0 ? 0 : m_storedRequantise;
            break;
        case kParamGain:             m_gain = v; break;
        case kParamDitherWordLength: m_ditherWordLength = truncateSetting (v); break;
        case kParamWordLength:       m_wordLength = truncateSetting (v); break;
        case kParamDitherType:
            m_storedDitherType = truncateSetting (v);
            if (m_off == 0)
                m_ditherType = m_storedDitherType;
            break;
        case kParamRequantise:
            m_storedRequantise = truncateSetting (v);
            if (m_off == 0)
                m_requantise = m_storedRequantise;
            break;
        case kParamReleaseTime:      m_releaseTime = v * 0.001f; break;
        case kParamResetDither:
            // The dither state belongs to the audio side: it restarts there.
            m_resetRequests.fetch_add (1, std::memory_order_release);
            return;
        case kParamNoiseShapingFrequency: m_noiseShapingFrequency = v; break;
        default: break;
    }
    recompute();
}

void KavelPCM::resetChannels() noexcept
{
    for (unsigned c = 0; c < count; ++c)
    {
        auto& ch = m_channels[c];
        ch.e1 = ch.e2 = 0.0;
        ch.seed1 = kSeedTable[m_perChannelSeeding != 0 ? c % 8 : 0];
        ch.seed2 = 4096u;
        ch.hold = 0;
        // No dither reaches the output until a sample gets to the silence threshold and raises
        // this to 1.
        ch.releaseGain = 0.0f;
    }
}

void KavelPCM::reset()
{
    resetChannels();
    // Requests made so far are met by this reset, so process does not restart the sequence again.
    m_resetsDone = m_resetRequests.load (std::memory_order_acquire);
}

void KavelPCM::process (const double* in, double* out, int frames)
{
    const int channels = (int) count;

    for (int start = 0; start < frames; start += kChunkFrames)
    {
        const int n = std::min (kChunkFrames, frames - start);
        const Derived& d = m_handOver.read();
        const unsigned requests = m_resetRequests.load (std::memory_order_acquire);
        if (requests != m_resetsDone)
        {
            resetChannels();
            m_resetsDone = requests;
        }

        const double gainFactor = d.gainFactor, step = d.step, amplitude = d.ditherAmplitude;
        const double k1 = d.shaper.k1, k2 = d.shaper.k2, k3 = d.shaper.k3, k4 = d.shaper.k4;
        const int mode = d.mode;

        for (int c = 0; c < channels; ++c)
        {
            // Works on a copy; the state reaches the next chunk only through the store after the
            // loop.
            auto ch = m_channels[c];
            const size_t base = (size_t) start * (size_t) channels + (size_t) c;

            for (int i = 0; i < n; ++i)
            {
                const size_t at = base + (size_t) i * (size_t) channels;
                const double x = in[at];

                double sum = 0.0;
                if ((mode & kModeFirstGenerator) != 0)
                {
                    ch.seed1 = nextSeed31 (ch.seed1);
                    // Each generator adds up to half a step either way at amplitude 1, so two
                    // together give a triangular spread within one step.
                    sum += (uniform31 (ch.seed1) - 0.5) * amplitude;
                }
                if ((mode & kModeSecondGenerator) != 0)
                {
                    ch.seed2 = nextSeed19 (ch.seed2);
                    sum += (uniform19 (ch.seed2) - 0.5) * amplitude;
                }
                if ((mode & kModeShaping) != 0)
                    sum += k3 * ch.e1 + k4 * ch.e2;

                const double v = gainFactor * x;

                // Dither is held, then released, during digital silence.
                if (std::abs (v) < step)
                {
                    if (ch.hold > 0)
                        --ch.hold;
                    else
                        ch.releaseGain *= d.releaseFactor;
                }
                else
                {
                    ch.releaseGain = 1.0f;
                    ch.hold = d.releaseHold;
                }

                float q = (float) (v + sum);
                double y;
                if ((mode & kModeRequantise) != 0)
                {
                    q = std::floor (q + 0.5f);
                    // The output scales sum by the release gain while q keeps it whole, so the
                    // feedback loop runs on through the release.
                    y = std::floor ((double) ch.releaseGain * sum + v + 0.5) * step;
                    // The highest code is one step below full scale, 32767/32768 at 16 bits. q is
                    // not clipped, so clipping does not enter the fed-back error.
                    y = std::clamp (y, -1.0, 1.0 - step);
                }
                else
                {
                    y = step * ((double) ch.releaseGain * sum + v);
                }

                if ((mode & kModeShaping) != 0)
                {
                    // Only the poles are applied here; k3 and k4 add the zeros through sum on the
                    // next two samples, which together give the NoiseShaper transfer function.
                    const double e = flushTiny (k1 * ch.e1 + k2 * ch.e2 + (v + sum - q));
                    ch.e2 = ch.e1;
                    ch.e1 = e;
                }
                // x was read before this store, so in and out may be the same buffer.
                out[at] = y;
            }
            m_channels[c] = ch;
        }
    }
}
