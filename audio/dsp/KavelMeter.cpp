// Meter kernel: power through an all-pass quadrature pair, true peak through a
// 32-tap half-band interpolator and a parabola.
#include "audio/dsp/KavelMeter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

namespace
{
// Measures interleaved audio without changing it. The double process cuts a block into chunks,
// takes one coefficient set per chunk and runs two envelopes per channel, one of smoothed power
// and one of interpolated peak, whose highest values raise atomic levels. getParameter empties
// those levels into decibel readings. The setters only derive new coefficients and publish them
// through the hand-over, while filter histories and envelopes stay with the audio side and carry
// over from chunk to chunk.
struct AllPassTables
{
    float a[3][2]; // chain A: (p, q) of (q + p z^-1 + z^-2) / (1 + p z^-1 + q z^-2)
    float b[3][2]; // chain B, the same form
    float r;       // chain B's first-order section (r + z^-1) / (1 + r z^-1)
};

// The two chains differ in phase by 90 degrees (within about one degree) over
// the audio band of each rate class.
constexpr AllPassTables kTables[4] = {
    { { { -0.22145736f, -0.77456546f }, { -0.8592659f, -0.12530246f }, { -1.5560535f, 0.58399874f } },
      { { -0.063426964f, -0.9354339f }, { -0.47987464f, -0.5115073f }, { -1.2669379f, 0.2896908f } }, -0.82758933f },
    { { { -0.40133163f, -0.59687895f }, { -1.2086259f, 0.21401478f }, { -1.758676f, 0.76651746f } },
      { { -0.12379028f, -0.8756578f }, { -0.77865654f, -0.21787171f }, { -1.5590087f, 0.5659599f } }, -0.9099217f },
    { { { -0.66953456f, -0.32972044f }, { -1.5086251f, 0.51030385f }, { -1.8737476f, 0.8758326f } },
      { { -0.23353715f, -0.766203f }, { -1.1224613f, 0.123710364f }, { -1.7542658f, 0.7562178f } }, -0.9539248f },
    { { { -1.0035709f, 0.003849968f }, { -1.7204163f, 0.72089463f }, { -1.9353633f, 0.93590146f } },
      { { -0.41839927f, -0.5814844f }, { -1.4383744f, 0.43877435f }, { -1.8696275f, 0.8701473f } }, -0.9766939f },
};

// Half of the symmetric 32-tap half-band interpolator: h[k] weights samples k
// and 31 - k of the window.
constexpr float kHalfBand[16] = {
    -0.0010553625f, 0.0019149189f, -0.0031477374f, 0.0048433114f, -0.007105704f, 0.010059992f,
    -0.013864093f, 0.01873042f, -0.024966413f, 0.033054035f, -0.04381739f, 0.058814846f,
    -0.08140374f, 0.12035947f, -0.2079672f, 0.6351964f
};

constexpr double kTenOverLn10 = 4.3429448190325175;

uint32_t bitsOf (float v)
{
    uint32_t bits;
    std::memcpy (&bits, &v, sizeof bits);
    return bits;
}

float floatOf (uint32_t bits)
{
    float v;
    std::memcpy (&v, &bits, sizeof v);
    return v;
}

// Non-negative floats order like their bit patterns.
void raiseTo (std::atomic<uint32_t>& level, float value)
{
    // The negated test also turns away NaN, whose bit pattern exceeds that of infinity and would
    // hold the level until the next read.
    if (! (value > 0.0f))
        return;
    const uint32_t bits = bitsOf (value);
    uint32_t current = level.load (std::memory_order_relaxed);
    // A failed exchange reloads current; if a reader cleared the level midway, the retry puts the
    // value into the new interval.
    while (bits > current && ! level.compare_exchange_weak (current, bits, std::memory_order_relaxed))
    {
    }
}

double flush (double v) { return std::abs (v) <= 7.703719777548943e-34 ? 0.0 : v; }

// One second-order all-pass section over its slice of the history: h[0], h[1]
// are its previous inputs, h[2], h[3] its previous outputs.
double allPass2 (double x, float p, float q, double* h)
{
    // h[2] and h[3] are also the next section's h[0] and h[1], so this call only reads them and
    // the next section shifts them when it takes y as input. The sections must therefore run in
    // order.
    const double y = (double) q * x + (double) p * h[0] + h[1] - (double) p * h[2] - (double) q * h[3];
    h[1] = h[0];
    h[0] = x;
    return y;
}

// One-pole coefficient that leaves 0.001 of the distance to the target after the given time: 1 s
// at 44100 Hz gives about 0.000157. That is a 60 dB fall for the peak envelope but 30 dB for
// power. Zero time gives 1, which follows the input at once.
float releaseCoefficient (float seconds, float rate)
{
    const double samples = (double) seconds * rate;
    return samples > 0.0 ? (float) (1.0 - std::pow (0.001, 1.0 / samples)) : 1.0f;
}
} // namespace

KavelMeter::KavelMeter()
    : m_handOver (Coefficients {}),
      m_channels (std::make_unique<ChannelState[]> (count)),
      m_levels (std::make_unique<Levels[]> (count))
{
    reset();
}

KavelMeter::~KavelMeter() = default;

int KavelMeter::rateClass (float rate) noexcept
{
    if (rate > 240000.0f)
        return 3;
    if (rate > 120000.0f)
        return 2;
    if (rate > 60000.0f)
        return 1;
    return 0;
}

void KavelMeter::recompute() noexcept
{
    Coefficients k;
    k.powerAttack = (float) (1.0 - std::pow (0.001, 1000.0 / m_sampleRate));
    k.powerRelease = releaseCoefficient (m_releaseTime, m_sampleRate);
    k.tables = rateClass (m_sampleRate);
    k.peakRelease = releaseCoefficient (m_releaseTime, m_sampleRate);
    const float hold = m_holdTime * m_sampleRate;
    // Out-of-range or NaN products become no hold, since converting them to unsigned is undefined.
    // Half a second at 44100 Hz gives 22050 samples.
    k.hold = hold > 0.0f && hold < 4294967040.0f ? (unsigned) hold : 0u;
    m_handOver.publish (k);
}

void KavelMeter::setSampleRate (float rate)
{
    if (! (rate > 0.0f) || ! std::isfinite (rate))
        return;

    m_sampleRate = rate;
    recompute();
}

void KavelMeter::setParameter (int id, const float* value)
{
    if (value == nullptr)
        return;

    if (id == kParamReleaseTime)
        m_releaseTime = *value * 0.001f;
    else if (id == kParamHoldTime)
        m_holdTime = *value;
    else
        return;
    recompute();
}

void KavelMeter::getParameter (int id, void* out)
{
    if (id != 0 || out == nullptr)
        return;

    auto* readings = static_cast<Reading*> (out);
    for (unsigned c = 0; c < count; ++c)
    {
        auto& levels = m_levels[c];
        // Reading and clearing in one exchange means a level raised meanwhile lands in this
        // reading or the next and is not lost.
        const double power = floatOf (levels.power.exchange (0, std::memory_order_relaxed));
        const double peak = floatOf (levels.peak.exchange (0, std::memory_order_relaxed));

        Reading r;
        // A level of zero yields minus infinity. A full-scale sine has a mean square of 0.5 and
        // reads about -3.01 dB.
        r.powerDb = (float) (std::log (power) * kTenOverLn10);
        r.peakDb = (float) (std::log (peak * peak) * kTenOverLn10);
        r.overs = levels.overs.exchange (0, std::memory_order_relaxed);
        std::memcpy (readings + c, &r, sizeof r);
    }
}

// Clears the audio side's plain state as well as the shared levels, so it must not overlap
// process; the published coefficients stay.
void KavelMeter::reset()
{
    for (unsigned c = 0; c < count; ++c)
    {
        std::memset (&m_channels[c], 0, sizeof (ChannelState));
        m_levels[c].power.store (0, std::memory_order_relaxed);
        m_levels[c].peak.store (0, std::memory_order_relaxed);
        m_levels[c].overs.store (0, std::memory_order_relaxed);
    }
}

// Each history holds the chain input's last two samples, then the last two outputs of each
// section, newest first; historyB adds the last output of the first-order section.
void KavelMeter::runPower (ChannelState& state, const Coefficients& k, const double* in, int frames, int stride, float& highest) noexcept
{
    const auto& t = kTables[k.tables];
    double a[8], b[9];
    std::copy (std::begin (state.historyA), std::end (state.historyA), a);
    std::copy (std::begin (state.historyB), std::end (state.historyB), b);
    float envelope = state.powerEnvelope;

    for (int n = 0; n < frames; ++n)
    {
        const double x = in[n * stride];

        double ya = x;
        for (int s = 0; s < 3; ++s)
            ya = allPass2 (ya, t.a[s][0], t.a[s][1], a + 2 * s);
        // The third section has no successor to shift its outputs, so that is done here, older
        // value first.
        a[7] = a[6];
        a[6] = ya;

        double yb = x;
        for (int s = 0; s < 3; ++s)
            yb = allPass2 (yb, t.b[s][0], t.b[s][1], b + 2 * s);
        // b[6] must still hold the previous yb here, so the shift comes after.
        const double first = (double) t.r * yb + b[6] - (double) t.r * b[8];
        b[7] = b[6];
        b[6] = yb;
        b[8] = first;

        // Half the squared magnitude of the analytic signal: steady for a sine.
        const double m = (ya * ya + first * first) * 0.5;
        const double diff = m - envelope;
        envelope = (float) (envelope + (diff > 0.0 ? k.powerAttack : k.powerRelease) * diff);
        highest = std::max (highest, envelope);
    }

    // Tiny histories are flushed once per chunk, as in the equaliser.
    std::transform (a, a + 8, state.historyA, flush);
    std::transform (b, b + 9, state.historyB, flush);
    state.powerEnvelope = envelope;
}

void KavelMeter::runPeak (ChannelState& state, const Coefficients& k, const double* in, int frames, int stride, float& highest, int& overs) noexcept
{
    // The kept 31 samples followed by the chunk: each window w[0..31] ends at
    // one new sample, and its midpoint is judged.
    float buffer[31 + kChunkFrames];
    std::copy (std::begin (state.window), std::end (state.window), buffer);
    for (int n = 0; n < frames; ++n)
        buffer[31 + n] = (float) in[n * stride];

    float envelope = state.peakEnvelope;
    int hold = state.holdCounter;
    int overFlag = state.overFlag;

    for (int n = 0; n < frames; ++n)
    {
        const float* w = buffer + n;

        double mid = 0.0;
        for (int i = 0; i < 16; ++i)
            mid += (double) kHalfBand[i] * ((double) w[i] + (double) w[31 - i]);

        // Vertex of the parabola through w[15], the midpoint and w[16], when
        // it lies between the two samples.
        const double c = (double) w[15] + (double) w[16] - 2.0 * mid;
        const float diff = w[15] - w[16];
        // Without an inner vertex w[15] alone stands for the pair; w[16] gets its turn as w[15] of
        // the next window.
        double peak = w[15];
        // The points stand at -1, 0 and 1, and the vertex t = diff / (2c) lies inside when |2c|
        // exceeds |diff|, which also keeps c = 0 out of the division. For 0.9, 1.0 and 0.7, c is
        // -0.4, t is -0.25 and the peak is 1.0125.
        if (std::abs ((float) (2.0 * c)) > std::abs (diff))
        {
            const double t = diff / (2.0 * c);
            peak = (t * t * c - diff * t) * 0.5 + mid;
        }

        const float a = (float) std::abs (peak);
        if (a >= 1.0f)
        {
            // The flag survives chunk ends, so a run that spans two chunks counts once.
            if (overFlag == 0)
            {
                ++overs;
                overFlag = 1;
            }
        }
        else
        {
            overFlag = 0;
        }

        if (a >= envelope)
        {
            envelope = a;
            hold = (int) k.hold;
        }
        else if (hold > 0)
        {
            --hold;
        }
        else
        {
            envelope = envelope + (a - envelope) * k.peakRelease;
        }
        highest = std::max (highest, envelope);
    }

    // The last 31 samples are kept whatever the chunk length: after 10 frames, 21 old ones and 10
    // new ones.
    std::copy (buffer + frames, buffer + frames + 31, state.window);
    state.peakEnvelope = envelope;
    state.holdCounter = hold;
    state.overFlag = overFlag;
}

void KavelMeter::process (const double* in, double* out, int frames)
{
    const int channels = (int) count;
    if (out != nullptr && out != in && frames > 0)
        std::memmove (out, in, sizeof (double) * (size_t) frames * (size_t) channels);

    for (int start = 0; start < frames; start += kChunkFrames)
    {
        const int n = std::min (kChunkFrames, frames - start);
        const Coefficients& k = m_handOver.read();

        for (int c = 0; c < channels; ++c)
        {
            // Samples are interleaved: with two channels, channel 1 of frame 32 is in[65], and the
            // stride is 2.
            const double* src = in + (size_t) start * (size_t) channels + (size_t) c;
            // Starting from zero per chunk lets a held or decaying envelope count in a new reading
            // even when nothing louder arrives.
            float powerHighest = 0.0f, peakHighest = 0.0f;
            int overs = 0;

            runPower (m_channels[c], k, src, n, channels, powerHighest);
            runPeak (m_channels[c], k, src, n, channels, peakHighest, overs);

            auto& levels = m_levels[c];
            raiseTo (levels.power, powerHighest);
            raiseTo (levels.peak, peakHighest);
            if (overs != 0)
                levels.overs.fetch_add (overs, std::memory_order_relaxed);
        }
    }
}

void KavelMeter::process (const float* in, float* out, int frames)
{
    const int channels = (int) count;
    if (out != nullptr && out != in && frames > 0)
        std::memmove (out, in, sizeof (float) * (size_t) frames * (size_t) channels);

    // The audio has already been copied as floats, so no output is passed on.
    processThroughScratch (in, nullptr, frames);
}
