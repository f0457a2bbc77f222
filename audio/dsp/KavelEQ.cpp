// Four-band equaliser kernel: the audio path, the glides and fades between
// settings and the re-mapping of filter states at every coefficient change.
#include "audio/dsp/KavelEQ.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

namespace
{
constexpr float kFadeFraction = 0.3f;
constexpr float kSettled = 1e-4f;

bool isFixedOrNone (int type) { return type <= kEQNone || type >= kEQNoDC; }

// Which settings of a band glide; the others are taken over at once.
struct Gliding { bool frequency, gain, q, ripple, stopBand; };

Gliding glidingSettings (int type, int order)
{
    const bool elliptic = order >= 2;
    switch (type)
    {
        case kEQPresence: return { true, true, true, elliptic, elliptic };
        case kEQBandPass:
        case kEQBandStop: return { true, false, true, true, true };
        case kEQNotch:    return { true, false, true, false, false };
        case kEQHiShelf:
        case kEQLoShelf:  return { true, true, false, elliptic, elliptic };
        case kEQHiPass:
        case kEQLoPass:   return { true, false, false, true, true };
        default:          return { false, false, false, false, false };
    }
}

bool stepTowards (float& value, float target, float up, float down)
{
    const float before = value;
    if (value < target)
        value = std::min (value * up, target);
    else if (value > target)
        value = std::max (value * down, target);
    return value != before;
}

bool addTowards (float& value, float target, float step)
{
    const float before = value;
    if (value < target)
        value = std::min (value + step, target);
    else if (value > target)
        value = std::max (value - step, target);
    return value != before;
}

// Moves value a fraction of the way to target; true when it ends up settled.
bool fadeTowards (float& value, float target)
{
    value += kFadeFraction * (target - value);
    return std::abs (target - value) < kSettled;
}

// Moves value towards target, or puts it there when already close; true when
// it was close.
bool fadeOrSnap (float& value, float target)
{
    if (std::abs (value - target) < kSettled)
    {
        value = target;
        return true;
    }
    value += kFadeFraction * (target - value);
    return false;
}

// Keeps a determinant away from zero so a near-singular section cannot blow
// its states up.
float forcedDeterminant (float d)
{
    if (d >= 0.0f && d < 0.1f)
        return 0.1f;
    if (d < 0.0f && d > -0.1f)
        return -0.1f;
    return d;
}

bool feedbackChanged (const EQStateSpaceSection& a, const EQStateSpaceSection& b)
{
    return a.a != b.a || a.a12 != b.a12 || a.a21 != b.a21 || a.b1 != b.b1 || a.b2 != b.b2;
}

bool isPassThrough (const EQStateSpaceSection& s)
{
    return s.a == 0.0f && s.a12 == 0.0f && s.a21 == 0.0f && s.b1 == 0.0f && s.b2 == 0.0f
        && s.c1 == 0.0f && s.c2 == 0.0f && s.d == 1.0f;
}

// Steady state (I - A)^-1 B x of a section for a constant input x; zero when
// the section has a pole at DC.
void steadyState (const EQStateSpaceSection& c, double x, double& s1, double& s2)
{
    const double oma = 1.0 - (double) c.a;
    const double det = oma * oma - (double) c.a12 * (double) c.a21;
    if (std::abs (det) < 1e-12)
    {
        s1 = s2 = 0.0;
        return;
    }
    s1 = (oma * c.b1 + (double) c.a12 * c.b2) / det * x;
    s2 = (oma * c.b2 + (double) c.a21 * c.b1) / det * x;
}

// Rows of the observability matrix: what the states contribute to the output
// now and one sample later.
void observability (const EQStateSpaceSection& c, double o[2][2])
{
    o[0][0] = c.c1;
    o[0][1] = c.c2;
    o[1][0] = (double) c.c1 * c.a + (double) c.c2 * c.a21;
    o[1][1] = (double) c.c1 * c.a12 + (double) c.c2 * c.a;
}

// When a design step changes a section's realisation itself (the general
// conversion switches between its real-pole and complex-pole forms as the
// poles meet), the states of the two forms are in different coordinates and
// stepping them through the two systems leaves a step in the output. Such a
// change is re-expressed so that the states' contribution to the next two
// output samples stays the same, which is exact between two realisations of
// one filter. Returns false for an ordinary change.
bool remapChangedRealisation (const EQStateSpaceSection& prev, const EQStateSpaceSection& next, double& s1, double& s2, double x)
{
    double op[2][2], on[2][2];
    observability (prev, op);
    observability (next, on);

    const double det = on[0][0] * on[1][1] - on[0][1] * on[1][0];
    if (std::abs (det) < 1e-12)
        return false;

    // T = On^-1 Op maps old coordinates to new ones.
    const double inv[2][2] = { { on[1][1] / det, -on[0][1] / det }, { -on[1][0] / det, on[0][0] / det } };
    double t[2][2];
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c)
            t[r][c] = inv[r][0] * op[0][c] + inv[r][1] * op[1][c];

    constexpr double kSameCoordinates = 0.5;
    if (std::abs (t[0][0] - 1.0) < kSameCoordinates && std::abs (t[1][1] - 1.0) < kSameCoordinates
        && std::abs (t[0][1]) < kSameCoordinates && std::abs (t[1][0]) < kSameCoordinates)
        return false;

    double p1, p2, n1, n2;
    steadyState (prev, x, p1, p2);
    steadyState (next, x, n1, n2);
    const double e1 = s1 - p1, e2 = s2 - p2;
    s1 = t[0][0] * e1 + t[0][1] * e2 + n1;
    s2 = t[1][0] * e1 + t[1][1] * e2 + n2;
    return true;
}

// Re-expresses a section's states for new coefficients so that, for the input
// it last received, its output continues without a step: the old steady state
// is taken out, the states stepped back through the old system and forward
// through the new one, and the new steady state put in.
void remapStates (const EQStateSpaceSection& prev, const EQStateSpaceSection& next, double& s1, double& s2, double x)
{
    if (remapChangedRealisation (prev, next, s1, s2, x))
        return;

    float oma = 1.0f - prev.a;
    float D = forcedDeterminant (oma * oma - prev.a12 * prev.a21);
    s1 -= (double) ((oma * prev.b1 + prev.a12 * prev.b2) / D) * x;
    s2 -= (double) ((oma * prev.b2 + prev.a21 * prev.b1) / D) * x;

    D = forcedDeterminant (prev.a * prev.a - prev.a12 * prev.a21);
    double t1 = ((double) prev.a * s1 - (double) prev.a12 * s2) / D;
    double t2 = ((double) prev.a * s2 - (double) prev.a21 * s1) / D;
    s1 = (float) t1;
    s2 = t2;

    if (next.a * next.a - next.a12 * next.a21 != 0.0f)
    {
        t1 = (double) next.a * s1 + (double) next.a12 * s2;
        t2 = (double) next.a * s2 + (double) next.a21 * s1;
        s1 = (float) t1;
        s2 = t2;
    }

    oma = 1.0f - next.a;
    D = forcedDeterminant (oma * oma - next.a12 * next.a21);
    s1 += (double) ((oma * next.b1 + next.a12 * next.b2) / D) * x;
    s2 += (double) ((oma * next.b2 + next.a21 * next.b1) / D) * x;
}
} // namespace

KavelEQ::KavelEQ()
    : m_steps (glideStepsFor (44100.0f)),
      m_handOver (Settings {}),
      m_channels (std::make_unique<ChannelState[]> (count))
{
    publish();
    reset();
}

KavelEQ::~KavelEQ() = default;

KavelEQ::GlideSteps KavelEQ::glideStepsFor (float rate) noexcept
{
    const double scale = 44100.0 / rate;
    const double frequency = std::exp (0.024142269146033474 * scale);
    const double q = std::exp (0.015378336120592941 * scale);

    GlideSteps s;
    s.frequencyUp = (float) frequency;
    s.frequencyDown = (float) (1.0 / frequency);
    s.qUp = (float) q;
    s.qDown = (float) (1.0 / q);
    s.gain = (float) (0.03482993197278912 * scale);
    s.ripple = (float) (0.008417233560090703 * scale);
    s.stopBand = (float) (0.11609977324263039 * scale);
    return s;
}

void KavelEQ::publish() noexcept
{
    Settings s;
    std::copy (std::begin (m_requested), std::end (m_requested), s.bands);
    s.steps = m_steps;
    m_handOver.publish (s);
}

void KavelEQ::updateBandType (int band) noexcept
{
    m_requested[band].type = (m_allOff != 0 || m_bandOff[band] != 0) ? kEQNone : m_requestedType[band];
}

void KavelEQ::setSampleRate (float rate)
{
    if (! (rate > 0.0f) || ! std::isfinite (rate))
        return;

    for (auto& band : m_requested)
        band.sampleRate = rate;
    m_steps = glideStepsFor (rate);
    publish();
}

void KavelEQ::setParameter (int id, const float* value)
{
    if (value == nullptr || id < kParamAllOff || id > kParamLast)
        return;

    const float v = *value;
    if (id == kParamAllOff)
    {
        m_allOff = truncateSetting (v);
        for (int b = 0; b < kNumBands; ++b)
            updateBandType (b);
        publish();
        return;
    }

    const int b = (id - 1) / 8;
    auto& band = m_requested[b];
    switch ((id - 1) % 8 + 1)
    {
        case kParamType:
        {
            // Types outside the table are bands of no type at all.
            const int type = truncateSetting (v);
            m_requestedType[b] = (type >= kEQNone && type < kEQNumBandTypes) ? type : kEQNone;
            updateBandType (b);
            break;
        }
        case kParamFrequency: band.frequency = v; break;
        case kParamGain:      band.gain = v; break;
        case kParamQ:         band.q = v; break;
        // A band holds four sections: higher orders cannot be designed.
        case kParamOrder:     band.order = std::clamp (truncateSetting (v), kEQMinOrder, kEQMaxOrder); break;
        case kParamRipple:    band.ripple = v; break;
        case kParamStopBand:  band.stopBand = v; break;
        case kParamOn:
            m_bandOff[b] = v == 0.0f ? 1 : 0;
            updateBandType (b);
            break;
        default: break;
    }
    publish();
}

void KavelEQ::getParameter (int id, void* out)
{
    if (out == nullptr || id < 0 || id >= kNumBands)
        return;

    EQSectionRecord records[kEQSectionsPerBand];
    designEQBand (m_requested[id], records);
    std::memcpy (out, records, sizeof (records));
}

void KavelEQ::reset()
{
    for (unsigned c = 0; c < count; ++c)
    {
        auto& channel = m_channels[c];
        for (auto& band : channel.bands)
        {
            band.current = EQBandRecord {};
            EQSectionRecord records[kEQSectionsPerBand];
            designEQBand (band.current, records, band.design);
            std::copy (std::begin (band.design), std::end (band.design), band.active);
            for (int s = 0; s < kEQSectionsPerBand; ++s)
                band.s1[s] = band.s2[s] = band.last[s] = 0.0;
            band.transition = kSteady;
            band.ramping = false;
        }
        channel.nextBand = 0;
    }
}

KavelEQ::Transition KavelEQ::getTransition (int band) const noexcept
{
    return (Transition) m_channels[0].bands[band & 3].transition;
}

EQBandRecord KavelEQ::getCurrentSettings (int band) const noexcept
{
    return m_channels[0].bands[band & 3].current;
}

void KavelEQ::advanceBand (BandState& band, const EQBandRecord& requested, const GlideSteps& steps) noexcept
{
    auto& cur = band.current;

    // Detect what changed.
    if (band.transition == kFadeOut)
    {
        cur = requested;
    }
    else if (band.transition != kFadeIn)
    {
        if (cur.type != requested.type || cur.order != requested.order || cur.sampleRate != requested.sampleRate)
        {
            cur = requested;
            band.transition = kFadeOut;
        }
        else if (isFixedOrNone (requested.type))
        {
            cur = requested;
            band.transition = kSteady;
        }
        else
        {
            const auto gliding = glidingSettings (requested.type, requested.order);
            bool differs = false;
            auto take = [&differs] (float& value, float target, bool glides)
            {
                if (glides)
                    differs = differs || value != target;
                else
                    value = target;
            };
            take (cur.frequency, requested.frequency, gliding.frequency);
            take (cur.gain, requested.gain, gliding.gain);
            take (cur.q, requested.q, gliding.q);
            take (cur.ripple, requested.ripple, gliding.ripple);
            take (cur.stopBand, requested.stopBand, gliding.stopBand);
            band.transition = differs ? kGlide : kSteady;
        }
    }

    // Act on the transition.
    if (band.transition == kFadeOut || band.transition == kFadeIn)
    {
        std::copy (std::begin (band.active), std::end (band.active), band.rampFrom);
        band.ramping = true;
    }

    switch (band.transition)
    {
        case kFadeOut:
        {
            bool settled = true;
            for (auto& s : band.active)
            {
                s.b1 -= kFadeFraction * s.b1;
                s.b2 -= kFadeFraction * s.b2;
                settled = fadeOrSnap (s.d, 1.0f) && settled;
                settled = fadeOrSnap (s.c1, 0.0f) && settled;
                settled = fadeOrSnap (s.c2, 0.0f) && settled;
            }
            if (! settled)
                break;

            // Faded out: the new filter starts from silent states and fades in.
            EQSectionRecord records[kEQSectionsPerBand];
            designEQBand (cur, records, band.design);
            for (int i = 0; i < kEQSectionsPerBand; ++i)
            {
                auto& s = band.active[i];
                s = EQStateSpaceSection::passThrough();
                s.a = band.design[i].a;
                s.a12 = band.design[i].a12;
                s.a21 = band.design[i].a21;
                band.s1[i] = band.s2[i] = 0.0;
            }
            band.transition = kFadeIn;
            break;
        }

        case kFadeIn:
        {
            bool settled = true;
            for (int i = 0; i < kEQSectionsPerBand; ++i)
            {
                auto& s = band.active[i];
                const auto& t = band.design[i];
                settled = fadeTowards (s.b1, t.b1) && settled;
                settled = fadeTowards (s.b2, t.b2) && settled;
                settled = fadeTowards (s.c1, t.c1) && settled;
                settled = fadeTowards (s.c2, t.c2) && settled;
                settled = fadeTowards (s.d, t.d) && settled;
            }
            if (settled)
            {
                std::copy (std::begin (band.design), std::end (band.design), band.active);
                band.transition = kSteady;
            }
            break;
        }

        case kGlide:
        {
            // The design set keeps the previous filter for the re-mapping.
            std::copy (std::begin (band.active), std::end (band.active), band.design);

            bool moved = stepTowards (cur.frequency, requested.frequency, steps.frequencyUp, steps.frequencyDown);
            moved = stepTowards (cur.q, requested.q, steps.qUp, steps.qDown) || moved;
            moved = addTowards (cur.gain, requested.gain, steps.gain) || moved;
            moved = addTowards (cur.ripple, requested.ripple, steps.ripple) || moved;
            moved = addTowards (cur.stopBand, requested.stopBand, steps.stopBand) || moved;
            if (! moved)
                band.transition = kSteady;

            EQSectionRecord records[kEQSectionsPerBand];
            designEQBand (cur, records, band.active);
            for (int i = 0; i < kEQSectionsPerBand; ++i)
                if (feedbackChanged (band.design[i], band.active[i]))
                    remapStates (band.design[i], band.active[i], band.s1[i], band.s2[i], band.last[i]);
            break;
        }

        default:
            break;
    }
}

void KavelEQ::runBand (BandState& band, double* samples, int frames, int stride) noexcept
{
    for (int i = 0; i < kEQSectionsPerBand; ++i)
    {
        const auto& c = band.active[i];
        double s1 = band.s1[i], s2 = band.s2[i];

        if (! band.ramping && s1 == 0.0 && s2 == 0.0 && isPassThrough (c))
        {
            band.last[i] = samples[(frames - 1) * stride];
            continue;
        }

        const double a = c.a, a12 = c.a12, a21 = c.a21;
        double b1 = c.b1, b2 = c.b2, c1 = c.c1, c2 = c.c2, d = c.d;
        double x = 0.0;

        if (band.ramping)
        {
            // Stepping the fading coefficients at once would leave a step in
            // the output; they move to their new values sample by sample.
            const auto& f = band.rampFrom[i];
            const double k = 1.0 / frames;
            const double db1 = (b1 - f.b1) * k, db2 = (b2 - f.b2) * k, dc1 = (c1 - f.c1) * k, dc2 = (c2 - f.c2) * k, dd = (d - f.d) * k;
            b1 = f.b1; b2 = f.b2; c1 = f.c1; c2 = f.c2; d = f.d;

            for (int n = 0; n < frames; ++n)
            {
                b1 += db1; b2 += db2; c1 += dc1; c2 += dc2; d += dd;
                x = samples[n * stride];
                const double y = d * x + c1 * s1 + c2 * s2;
                const double n1 = a * s1 + a12 * s2 + b1 * x;
                const double n2 = a * s2 + a21 * s1 + b2 * x;
                s1 = n1;
                s2 = n2;
                samples[n * stride] = y;
            }
        }
        else
        {
            for (int n = 0; n < frames; ++n)
            {
                x = samples[n * stride];
                const double y = d * x + c1 * s1 + c2 * s2;
                const double n1 = a * s1 + a12 * s2 + b1 * x;
                const double n2 = a * s2 + a21 * s1 + b2 * x;
                s1 = n1;
                s2 = n2;
                samples[n * stride] = y;
            }
        }
        // Flushing once per chunk keeps the states out of the denormal range
        // just as well as after every sample (no stable section decays by
        // 2^-900 within 32 samples) and halves the cost of the loop.
        band.last[i] = x;
        band.s1[i] = flushTiny (s1);
        band.s2[i] = flushTiny (s2);
    }
    band.ramping = false;
}

void KavelEQ::process (const double* in, double* out, int frames)
{
    const int channels = (int) count;

    for (int start = 0; start < frames; start += kChunkFrames)
    {
        const int n = std::min (kChunkFrames, frames - start);
        const Settings& settings = m_handOver.read();
        const size_t offset = (size_t) start * (size_t) channels;

        if (in != out)
            std::memmove (out + offset, in + offset, sizeof (double) * (size_t) (n * channels));

        for (int c = 0; c < channels; ++c)
        {
            auto& channel = m_channels[c];
            const int m = channel.nextBand;
            advanceBand (channel.bands[m], settings.bands[m], settings.steps);
            channel.nextBand = (int16_t) ((m + 1) & 3);

            for (auto& band : channel.bands)
                runBand (band, out + offset + c, n, channels);
        }
    }
}
