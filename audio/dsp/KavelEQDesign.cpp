// Equaliser band design: closed-form single sections (peaking, shelves, notch,
// the fixed filters) and an elliptic prototype with level parameters, placed by
// mirror, z-squared split and all-pass rotation, then converted to state space.
#include "audio/dsp/KavelEQDesign.h"

#include <algorithm>
#include <cmath>
#include <complex>

// Turns one band's settings into a short cascade of filter sections, as coefficient records and,
// on request, as state-space matrices. designEQBand has designSections fill a Design: simple types
// come from a closed formula, the others from an elliptic or notch prototype that is mirrored,
// split and rotated into place as its type needs. In the prototype path each section keeps b0 at 1
// and the level travels in Design::gain, so spread must come last because rotate relies on that
// b0. The state-space conversion reads the float records rather than the doubles, so
// eqBandMagnitude describes the same rounded coefficients. Nothing is kept between calls.
const char* const kEQBandTypeNames[kEQNumBandTypes] = {
    "None", "Presence", "Band Pass", "Band Stop", "Notch", "Hi Shelf", "Lo Shelf", "Hi Pass", "Lo Pass",
    "No DC", "Emph", "Deemph", "No DC Deemph", "RIAA", "DE RIAA"
};

namespace
{
constexpr double kPi = 3.14159265358979323846;
// Threshold for divisors and differences that count as zero. It lies far below the rounding error
// of values near 1, so it catches practically exact cancellation and leaves merely small values
// alone.
constexpr double kTiny = 1.65436e-24;
constexpr double kSqrt2 = 1.41421356237;
constexpr double kHalfSqrt2 = 0.707106781188095;

// The elliptic functions converge quadratically: a few steps reach double
// precision for any modulus below 1, so a short fixed area replaces the 999.
constexpr int kMaxAgmSteps = 64;

// One section H = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2), with the leading denominator
// term fixed at 1. The defaults are a unity pass-through, so code that sets only some coefficients
// leaves a valid lower-order section.
struct Section
{
    bool active = false;
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};

// Sections produced so far and the overall gain not yet spread over them.
struct Design
{
    Section sections[kEQSectionsPerBand];
    int count = 0;
    double gain = 1.0;

    // Sections beyond the capacity are dropped silently, so the degrees chosen in designSections
    // have to fit. The largest cases are a degree 8 high or low pass (four pairs) and a degree 4
    // band filter (two pairs split into four).
    void add (const Section& s)
    {
        if (count < kEQSectionsPerBand)
            sections[count++] = s;
    }
};

// Selects the state-space form: complex is the rotation form for conjugate poles, general also
// covers real poles and first-order sections.
enum class Conversion { general, complex };

// Decibels to amplitude factor: 20 dB gives exp(2.302585) = 10, 0 dB gives 1.
double level (double dB) { return std::exp (dB * 0.1151292546497023); }

// ---------------------------------------------------------------- elliptic functions

// Complete integral of the first kind from its complementary parameter
// (Abramowitz and Stegun 17.3.34).
double completeK (double m1)
{
    // K grows without bound as the modulus reaches 1, and the logarithm below could not take a
    // zero or negative argument.
    if (m1 <= 0.0)
        return HUGE_VAL;

    const double a = 1.38629436112 + m1 * (0.09666344259 + m1 * (0.03590092383 + m1 * (0.03742563713 + m1 * 0.01451196212)));
    const double b = 0.5 + m1 * (0.12498593597 + m1 * (0.06880248576 + m1 * (0.03328355346 + m1 * 0.00441787012)));
    return a + b * std::log (1.0 / m1);
}

// K of modulus k.
double completeKOfModulus (double k) { return completeK (1.0 - k * k); }

// Arithmetic-geometric mean of 1 and sqrt(1 - k*k), with each step kept because jacobi and
// incompleteF walk through the table in opposite directions. Entries 0..steps are filled, the rest
// stay uninitialised. For k = 0 the loop does not run and steps is 0.
struct AgmSequence
{
    double a[kMaxAgmSteps + 1], b[kMaxAgmSteps + 1], c[kMaxAgmSteps + 1];
    int steps = 0;

    explicit AgmSequence (double k)
    {
        a[0] = 1.0;
        b[0] = std::sqrt (std::max (0.0, 1.0 - k * k));
        c[0] = k;

        // For k = 1, b stays 0 while a and c halve together, so the relative test is not met and
        // the step limit ends the loop.
        while (steps < kMaxAgmSteps && ! (std::abs (c[steps]) < 1e-15 * (std::abs (a[steps]) + std::abs (b[steps]))))
        {
            const int n = steps;
            a[n + 1] = (a[n] + b[n]) * 0.5;
            b[n + 1] = std::sqrt (a[n] * b[n]);
            c[n + 1] = (a[n] - b[n]) * 0.5;
            ++steps;
        }
    }
};

struct Jacobi { double sn, cn, dn; };

// sn, cn and dn of u for modulus k. It starts from the amplitude at the last AGM level, 2^n * a[n]
// * u, and halves its way back to level 0. With k = 0 there are no levels, and the result is plain
// sin u, cos u and 1.
Jacobi jacobi (double u, double k)
{
    const AgmSequence s (k);
    double phi[kMaxAgmSteps + 1];
    const int n = s.steps;

    phi[n] = std::ldexp (s.a[n] * u, n);
    // The clamp keeps a rounding overshoot past 1 from turning asin into NaN.
    for (int i = n; i > 0; --i)
        phi[i - 1] = (phi[i] + std::asin (std::clamp (s.c[i] * std::sin (phi[i]) / s.a[i], -1.0, 1.0))) * 0.5;

    Jacobi j;
    j.sn = std::sin (phi[0]);
    j.cn = std::cos (phi[0]);
    // The quotient needs phi[1] and loses its meaning when cn is close to 0, where the cosine
    // below it vanishes as well. The identity dn^2 = 1 - k^2 sn^2 covers both cases.
    if (n >= 1 && j.cn * j.cn >= 1e-12)
        j.dn = j.cn / std::cos (phi[1] - phi[0]);
    else
        j.dn = std::sqrt (std::max (0.0, 1.0 - k * k * j.sn * j.sn));
    return j;
}

// Incomplete integral of the first kind by the descending Landen transformation.
double incompleteF (double phi, double k)
{
    const AgmSequence s (k);

    for (int n = 0; n < s.steps; ++n)
    {
        // atan returns only the principal value, so whole multiples of pi are added back to bring
        // next closest to 2 * phi. Without this the amplitude would jump between branches and the
        // integral would come out wrong.
        double next = phi + std::atan (s.b[n] / s.a[n] * std::tan (phi));
        next += kPi * std::round ((2.0 * phi - next) / kPi);
        phi = next;
    }
    return phi / std::ldexp (s.a[s.steps], s.steps);
}

// ---------------------------------------------------------------- band quantities

// Coefficient of the all-pass rotation that moves fs/4 to fn.
double rotationAlpha (double fn) { return std::tan (kPi * (fn - 0.25)); }

// Half-width angle of the prototype at fs/4 that the rotation by alpha turns
// into a band of width B.
double halfWidthAngle (double alpha, double bandwidth)
{
    // The cap holds theta just below pi, so its sine stays positive even when a low Q asks for
    // more than half the sample rate.
    const double theta = std::min (bandwidth, 0.49999) * 2.0 * kPi;
    const double m = alpha * alpha;
    const double r = (m * m + 1.0) * std::sin (theta);
    const double u = (1.0 - m * m) * std::cos (theta);
    const double v = std::atan2 (r, u);
    const double A = std::asin (std::clamp (2.0 * m * std::sin (theta) / std::sqrt (u * u + r * r), -1.0, 1.0));
    const double E = (A - v) * 0.5;
    double C = (kPi - A - v) * 0.5;
    if (E > 0.0)
        C = std::min (E, C);
    return C;
}

// The same angle as a fraction of the sample rate. It marks the lower band edge, not the distance
// from the centre: with alpha = 0 and a bandwidth of 0.01 it is 0.25 - 0.005 = 0.245.
double halfWidth (double alpha, double bandwidth) { return halfWidthAngle (alpha, bandwidth) / (2.0 * kPi); }

// A user tolerance counts strictly between these limits; otherwise the gain-dependent rule stands.
// The float 0.1f is 0.10000000149 as a double, so it just passes, while 6 does not.
bool replacesRule (float setting) { return setting > 0.1000000001 && setting < 6.0; }

// Pass tolerance of the shelving prototypes, in dB, with the sign of the gain.
double rippleRule (double gain, float ripple)
{
    if (gain == 0.0)
        return 0.0;

    double r;
    // The pieces meet at their borders (0.1 dB at gains of 0.3 and 2), so a gliding gain causes no
    // step here. A gain of 12 gives 0.6 dB, a gain of -12 gives -0.1 dB.
    if (gain > 2.0) r = 0.05 * gain;
    else if (gain > 0.3) r = 0.1;
    else if (gain > 0.0) r = gain / 3.0;
    else if (gain > -0.3) r = -gain / 3.0;
    else r = 0.1;

    if (replacesRule (ripple))
        r = ripple;
    r = std::min (std::abs (r), 6.0);
    return gain > 0.0 ? r : -r;
}

// Stop tolerance of the shelving prototypes, in dB, against the sign of the gain.
double stopRule (double gain, float stop)
{
    if (gain == 0.0)
        return 0.0;

    double s;
    // Mirror image of rippleRule: the 5 % share applies to cuts and the fixed 0.1 dB to boosts. At
    // +12 dB the far level gets a tolerance of -0.1 dB, at -12 dB one of +0.6 dB. For tiny gains
    // each side takes a third, so the two tolerances cannot meet.
    if (gain > 0.0 && gain < 0.3) s = gain / 3.0;
    else if (gain >= 0.3) s = 0.1;
    else if (gain >= -0.3) s = -gain / 3.0;
    else if (gain >= -2.0) s = 0.1;
    else s = -0.05 * gain;

    if (replacesRule (stop))
        s = stop;
    s = std::min (std::abs (s), 6.0);
    return gain > 0.0 ? -s : s;
}

// Level at the corner (shelf) or band edge (peaking).
double cornerLevel (double gain, double A)
{
    // Below 6 dB the corner lies at half the gain in dB, beyond that about 3 dB short of the full
    // gain. The two nearly agree at the border: 3 dB against 2.99 dB.
    if (gain > -6.0 && gain < 6.0)
        return std::sqrt (A);
    return A > 1.0 ? A * kHalfSqrt2 : A * kSqrt2;
}

// ---------------------------------------------------------------- closed-form sections

// Level g dB below x (fraction of fs), 0 dB above.
Section lowShelf (double x, double gain)
{
    const double T = std::tan ((x - 0.25) * kPi);
    const double A = level (gain);
    const double Gc = cornerLevel (gain, A);
    const double den = A * A - Gc * Gc;
    // Within 6 dB this reduces to c = A^(-1/4) and h = A^(1/4), which makes equal boosts and cuts
    // exact inverses. At 0 dB the divisor vanishes; c = 1 then gives h = 1 and numerator equals
    // denominator.
    const double c = std::abs (den) <= kTiny ? 1.0 : std::pow ((Gc * Gc - 1.0) / den, 0.25);
    const double h = std::sqrt (A) * c;

    // Coefficients for a corner parameter p, already rotated by T. Their sum is proportional to 4
    // p^2 at DC and their alternating sum to 4 at half the sample rate, with the same factors for
    // h and c. The level is thus h^2 / c^2 = A at DC and 1 at the top.
    auto terms = [T] (double p, double& n0, double& n1, double& n2)
    {
        const double pm = p * p + 1.0 - kSqrt2 * p;
        const double pp = p * p + 1.0 + kSqrt2 * p;
        const double q = -2.0 * (1.0 - p * p);
        n0 = pm * T * T + q * T + pp;
        n1 = 2.0 * T * (pm + pp) + (T * T + 1.0) * q;
        n2 = pp * T * T + q * T + pm;
    };

    double n0, n1, n2, m0, m1, m2;
    terms (h, n0, n1, n2);
    terms (c, m0, m1, m2);

    Section s;
    s.active = true;
    s.b0 = n0 / m0;
    s.b1 = n1 / m0;
    s.b2 = n2 / m0;
    s.a1 = m1 / m0;
    s.a2 = m2 / m0;
    return s;
}

Section peaking (double fn, double bandwidth, double gain)
{
    const double T = std::tan ((fn - 0.25) * kPi);
    const double A = level (gain);
    const double Gb = cornerLevel (gain, A);
    double W = 1.0 / std::tan (halfWidthAngle (T, bandwidth));

    const double den = A * A - Gb * Gb;
    // Adjusts the width so that the band edges sit at Gb. At 0 dB the divisor is zero and W is
    // left alone, which is harmless since A = 1 makes numerator and denominator identical.
    if (std::abs (den) > kTiny)
        W = std::sqrt (W * W * (Gb * Gb - 1.0) / den);

    const double P = 1.0 + T * T;
    const double M = 1.0 - T * T;
    const double E = 1.0 / (P + M * W);

    Section s;
    s.active = true;
    s.b0 = (P + A * W * M) * E;
    // Numerator and denominator share this term, which depends on the centre frequency and not on
    // the gain.
    s.b1 = s.a1 = 4.0 * T * E;
    s.b2 = (P - A * W * M) * E;
    s.a2 = (P - M * W) * E;
    return s;
}

// A notch at fs/4 that the rotation moves to the band's frequency.
bool notchPrototype (double w, Design& design)
{
    const double D = std::cos (4.0 * kPi * w);
    if (1.0 - D * D < 0.0)
        return false;

    const double K = std::sqrt (1.0 - D * D);
    // The two candidates are reciprocal, so at most one lies inside the unit interval where the
    // poles are stable. A bandwidth of 0.01 gives D = -0.99803, K = 0.0628 and l = 0.939.
    double l = (K - 1.0) / D;
    if (! (l >= 0.0 && l < 1.0))
        l = (-1.0 - K) / D;
    // For bandwidths of a quarter of the sample rate or more D is no longer negative and neither
    // candidate fits, so a value near one end of the interval is used.
    if (! (l > 0.0 && l < 1.0))
        l = D > 0.375 ? 0.99999 : 1e-5;

    Section s;
    s.active = true;
    s.b0 = 1.0;
    s.b2 = 1.0;
    s.a2 = l;
    design.add (s);
    // Restores unity away from the notch: at DC the section alone gives 2 / (1 + l).
    design.gain = (1.0 + l) * 0.5;
    return true;
}

// Equals tan(pi/4 - x/2), which places a first-order root from a frequency x in radians per
// sample. It tends to 1 as x tends to 0.
double oneMinusSinOverCos (double x) { return (1.0 - std::sin (x)) / std::cos (x); }

// Sections that depend on the sample rate alone. Roots are found first, then a factor sets the
// level at a chosen frequency.
Section fixedSection (int type, float fs)
{
    Section s;
    s.active = true;

    const double K1 = 3.941097695103852, K2 = 1.941097695103852;
    auto emphasisU = [=] (double t) { return (K1 * t + K2) / (K2 * t + K1); };

    switch (type)
    {
        case kEQNoDC:
        {
            const double t = oneMinusSinOverCos ((float) (113.09733552923255 / fs));
            // b1 = -b0 puts the zero exactly at z = 1, so DC is removed completely, and (t + 1) /
            // 2 makes the gain 1 at half the sample rate.
            s.b0 = (t + 1.0) * 0.5;
            s.b1 = -(t + 1.0) * 0.5;
            s.a1 = -t;
            break;
        }
        case kEQEmph:
        {
            const double t = oneMinusSinOverCos ((float) (51622.65048378748 / fs));
            const double u = emphasisU (t);
            // Normalises to unity gain at DC. The kEQDeemph case swaps the roles of t and u, which
            // makes it the exact inverse.
            const double v = (1.0 - t) / (1.0 - u);
            s.b0 = v;
            s.b1 = -u * v;
            s.a1 = -t;
            break;
        }
        case kEQDeemph:
        {
            const double t = oneMinusSinOverCos ((float) (51622.65048378748 / fs));
            const double u = emphasisU (t);
            const double v = (1.0 - u) / (1.0 - t);
            s.b0 = v;
            s.b1 = -t * v;
            s.a1 = -u;
            break;
        }
        case kEQNoDCDeemph:
        {
            const double r = 1.0 / (double) fs;
            const double t = oneMinusSinOverCos ((float) (51622.65048378748 * r));
            const double u = emphasisU (t);
            const double l = oneMinusSinOverCos ((float) (113.09733552923255 * r));
            // Product of the kEQNoDC and kEQDeemph factors; the coefficients below multiply out
            // their two zeros (1 and t) and two poles (l and u).
            const double n = (l + 1.0) * (1.0 - u) / (2.0 * (1.0 - t));
            s.b0 = n;
            s.b1 = -n * (t + 1.0);
            s.b2 = n * t;
            s.a1 = -(l + u);
            s.a2 = l * u;
            break;
        }
        case kEQRiaa:
        case kEQDeRiaa:
        {
            const double r = (double) (1.0f / fs);
            const double h = std::exp (-312.71673395797274 * r);
            const double j = std::exp (-3008.1695653848083 * r);
            const double l = std::exp (-11959.225266494346 * r);
            if (type == kEQRiaa)
            {
                // Sets the gain at DC to 0.1. The other branch exchanges poles and zeros and has
                // 10 at DC, so the two cascaded cancel to 1.
                const double m = 0.1 * (1.0 - j) / ((1.0 - l) * (1.0 - h));
                s.b0 = m;
                s.b1 = -m * (h + l);
                s.b2 = m * h * l;
                s.a1 = -j;
            }
            else
            {
                const double n = 10.0 * (1.0 - l) * (1.0 - h) / (1.0 - j);
                s.b0 = n;
                s.b1 = -n * j;
                s.a1 = -(h + l);
                s.a2 = h * l;
            }
            break;
        }
        default:
            break;
    }
    return s;
}

// ---------------------------------------------------------------- elliptic prototype

// Image under the bilinear map z = (1 + s) / (1 - s) of the prototype point
// with real offset u (modulus k) and imaginary offset v (modulus k').
std::complex<double> prototypePoint (const Jacobi& ju, double v, double k, double kc, double W)
{
    const Jacobi jv = jacobi (v, kc);
    const double delta = jv.cn * jv.cn + k * k * ju.sn * ju.sn * jv.sn * jv.sn;
    // At this point the denominators of sigma and omega vanish, so the limit is returned directly.
    if (delta == 0.0)
        return { -1.0, 0.0 }; // a point at infinity maps to z = -1

    const double sigma = W * jv.sn * jv.cn * ju.cn * ju.dn / delta;
    const double omega = W * ju.sn * jv.dn / delta;
    const double den = (sigma - 1.0) * (sigma - 1.0) + omega * omega;
    return { -(sigma * sigma + omega * omega - 1.0) / den, 2.0 * omega / den };
}

// Elliptic filter of order N whose pass band sits at level 1 within tolerance
// a and whose stop band sits at level c within tolerance b, pass edge at x
// (fraction of fs); its magnitude at the edge is a.
bool ellipticPrototype (int N, double a, double b, double c, double x, Design& design)
{
    const double W = std::tan (kPi * x);
    const double e = a * a, f = c * c;
    const double product = (e - f) * (1.0 - e);
    const double s = product < 0.0 ? 0.0 : 2.0 * std::sqrt (product);
    const double D = 1.0 + f - 2.0 * e;

    // Happens for a = c = 1, a band at 0 dB: there is nothing to shape, and the divisions by D
    // below would fail.
    if (D == 0.0)
    {
        for (int i = 0; i < N / 2; ++i)
        {
            Section flat;
            flat.active = true;
            design.add (flat);
        }
        design.gain = a;
        return true;
    }

    double l = ((1.0 - f) - s) / D;
    // The two solutions are reciprocal, so when one falls outside -1..1 the other is inside. For a
    // +12 dB shelf a is 1.0715 and c is 3.981: the first gives -1.223, the second -0.8175. The
    // inner one makes vp zero or negative, which puts the poles in the left half-plane and hence
    // inside the unit circle.
    if (l > 1.0 || l < -1.0)
        l = ((1.0 - f) + s) / D;

    const double o = (l * (1.0 + c) - (1.0 - c)) / ((1.0 + c) - l * (1.0 - c));
    const double q = e * (1.0 + l * l) / (1.0 + o * o);
    double y = (b * b * (1.0 + l * l) - (1.0 + o * o) * q) / (2.0 * (b * b * l - o * q));
    // A value clamped to -0.999999 gives k1 of about 0.0007, a very selective filter. One clamped
    // to 0.999999 gives k1 above 1 and so ends in the failure return below.
    if (y > 1.0 || y < -1.0)
        y = y < 0.0 ? -0.999999 : 0.999999;

    const double k1 = 1.0 / std::tan (std::acos (y) * 0.5);
    // Written as a negated comparison so that NaN from impossible level combinations is rejected
    // too.
    if (! (k1 <= 1.0))
        return false;

    const double k1c = std::sqrt (1.0 - k1 * k1);
    const double K1 = completeKOfModulus (k1);
    const double K1c = completeKOfModulus (k1c);

    // Turns a level ratio into a signed offset along the imaginary period. At -1 the quotient E
    // would be infinite and the full quarter period K1c is its limit. That is the case for the
    // zeros when c is 0, and it places them on the unit circle.
    auto offset = [&] (double value)
    {
        if (std::abs (value + 1.0) > kTiny)
        {
            const double E = (value - 1.0) / (value + 1.0);
            const double F = incompleteF (std::atan (std::abs (E)), k1c);
            return E > 0.0 ? F : -F;
        }
        return K1c;
    };
    double vz = offset (o);
    double vp = offset (l);

    // Degree equation: the selectivity modulus k from the nome.
    const double nome = std::exp (-kPi * K1c / (N * K1));
    double theta3 = 1.0, theta2Sum = 1.0;
    for (int n = 1; n < 64; ++n)
    {
        // Terms shrink like nome^(n*n), so the series ends after a few rounds unless the nome is
        // close to 1; both tests just cut off negligible terms.
        if (std::pow (nome, n) <= 1.28622e-12)
            break;
        const double qn2 = std::pow (nome, n * n);
        if (qn2 <= kTiny)
            break;
        theta3 += 2.0 * qn2;
        theta2Sum += std::pow (nome, n * (n + 1));
    }
    const double theta2 = 2.0 * std::pow (nome, 0.25) * theta2Sum;
    const double K = kPi * 0.5 * theta3 * theta3;
    const double k = theta2 * theta2 / (theta3 * theta3);
    const double kc = std::sqrt (std::max (0.0, 1.0 - k * k));

    // The offsets were measured against the quarter period of k1c. Scaling keeps them the same
    // fraction of the quarter period of kc, which is the modulus prototypePoint uses for v.
    const double scale = completeKOfModulus (kc) / K1c;
    vz *= scale;
    vp *= scale;

    const int pairs = N / 2;
    for (int i = 1; i <= pairs; ++i)
    {
        // Spaces the pairs evenly: degree 4 takes K/4 and 3K/4. Degree 3 takes 2K/3 and leaves u =
        // 0 for the single real pole handled after the loop.
        const double u = (N % 2 == 0 ? (2 * i - 1) : 2 * i) * K / N;
        const Jacobi ju = jacobi (u, k);
        const auto pole = prototypePoint (ju, vp, k, kc, W);
        const auto zero = prototypePoint (ju, vz, k, kc, W);

        Section sec;
        sec.active = true;
        // A conjugate pair r, r* multiplies out to 1 - 2 Re(r) z^-1 + |r|^2 z^-2, so one point of
        // each pair is enough.
        sec.a1 = -2.0 * pole.real();
        sec.a2 = std::norm (pole);
        sec.b1 = -2.0 * zero.real();
        sec.b2 = std::norm (zero);
        design.add (sec);
    }
    if (N % 2 != 0)
    {
        const Jacobi ju = jacobi (0.0, k);
        Section sec;
        sec.active = true;
        sec.a1 = -prototypePoint (ju, vp, k, kc, W).real();
        sec.b1 = -prototypePoint (ju, vz, k, kc, W).real();
        design.add (sec);
    }

    // Overall gain: magnitude a at the edge.
    const std::complex<double> z1 = std::polar (1.0, -2.0 * std::atan (W));
    const std::complex<double> z2 = z1 * z1;
    double ratio = 1.0;
    // Collects squared denominator over squared numerator at the edge frequency, hence the square
    // root below. The loop covers the whole design, so design must be empty on entry.
    for (int i = 0; i < design.count; ++i)
    {
        const auto& sec = design.sections[i];
        ratio *= std::norm (1.0 + sec.a1 * z1 + sec.a2 * z2) / std::norm (1.0 + sec.b1 * z1 + sec.b2 * z2);
    }
    design.gain = a * std::sqrt (ratio);
    return true;
}

// ---------------------------------------------------------------- transformations

// H(z) becomes H(-z): the response reflected about fs/4.
void mirror (Design& design)
{
    for (int i = 0; i < design.count; ++i)
    {
        design.sections[i].b1 = -design.sections[i].b1;
        design.sections[i].a1 = -design.sections[i].a1;
    }
}

// Factors 1 + p1 z^-2 + p2 z^-4 into monic second-degree factors; returns how
// many (0..2), dropping factors that are identically 1.
int splitQuartic (double p1, double p2, double factors[2][2])
{
    int n = 0;
    const double disc = p1 * p1 - 4.0 * p2;

    if (disc < 0.0)
    {
        // root is one solution for z^2; its two square roots and their conjugates form the
        // factors. Example: p1 = 0, p2 = 0.25 gives rho = 0.5 and c = 1, and (1 - z^-1 + 0.5
        // z^-2)(1 + z^-1 + 0.5 z^-2) is 1 + 0.25 z^-4 again.
        const std::complex<double> root (-p1 * 0.5, std::sqrt (-disc) * 0.5);
        const double rho = std::abs (root);
        const double c = 2.0 * std::sqrt (rho) * std::cos (std::arg (root) * 0.5);
        factors[0][0] = -c; factors[0][1] = rho;
        factors[1][0] = c;  factors[1][1] = rho;
        return 2;
    }

    const double sq = std::sqrt (disc);
    const double roots[2] = { (-p1 + sq) * 0.5, (-p1 - sq) * 0.5 };
    for (double r : roots)
    {
        // A zero root means the factor 1. A first-order section has p2 = 0 and so keeps one
        // factor, and a flat section keeps none.
        if (-r == 0.0)
            continue;
        factors[n][0] = 0.0;
        factors[n][1] = -r;
        ++n;
    }
    return n;
}

// z^-1 becomes z^-2: each section splits into two (a first-order one into one).
void zSquaredSplit (Design& design)
{
    Design out;
    out.gain = design.gain;

    for (int i = 0; i < design.count; ++i)
    {
        const auto& sec = design.sections[i];
        double num[2][2], den[2][2];
        const int nn = splitQuartic (sec.b1, sec.b2, num);
        const int nd = splitQuartic (sec.a1, sec.a2, den);

        // When one side has fewer factors, the defaults of Section stand in for the missing one as
        // a factor of 1.
        for (int j = 0; j < std::max (nn, nd); ++j)
        {
            Section s;
            s.active = true;
            if (j < nn) { s.b1 = num[j][0]; s.b2 = num[j][1]; }
            if (j < nd) { s.a1 = den[j][0]; s.a2 = den[j][1]; }
            out.add (s);
        }
    }
    design = out;
}

// z^-1 becomes (z^-1 + alpha) / (1 + alpha z^-1): moves fs/4 to the band's
// frequency.
void rotate (Design& design, double alpha)
{
    for (int i = 0; i < design.count; ++i)
    {
        auto& s = design.sections[i];
        // The second-order formula would give a first-order section a pole and a zero that cancel
        // each other, so it gets its own substitution.
        if (s.b2 == 0.0 && s.a2 == 0.0)
        {
            const double m = 1.0 + alpha * s.b1;
            const double n = 1.0 + alpha * s.a1;
            s.b1 = (s.b1 + alpha) / m;
            s.a1 = (s.a1 + alpha) / n;
            design.gain *= m / n;
            continue;
        }

        // This local a2 is alpha squared, not the coefficient s.a2. The new coefficients go
        // through locals because each formula needs the old values.
        const double a2 = alpha * alpha;
        const double m = 1.0 + alpha * s.b1 + a2 * s.b2;
        const double n = 1.0 + alpha * s.a1 + a2 * s.a2;
        const double b1 = (2.0 * alpha * (1.0 + s.b2) + (1.0 + a2) * s.b1) / m;
        const double b2 = (a2 + alpha * s.b1 + s.b2) / m;
        const double a1 = (2.0 * alpha * (1.0 + s.a2) + (1.0 + a2) * s.a1) / n;
        const double na2 = (a2 + alpha * s.a1 + s.a2) / n;
        s.b1 = b1; s.b2 = b2; s.a1 = a1; s.a2 = na2;
        // Dividing by m and n brings the leading coefficients back to 1; their ratio is real level
        // and moves into the overall gain.
        design.gain *= m / n;
    }
}

// Spreads the overall gain evenly over the active sections.
void spread (Design& design)
{
    int active = 0;
    for (int i = 0; i < design.count; ++i)
        active += design.sections[i].active ? 1 : 0;
    // A presence band of order 2 or more at 0 dB arrives here without sections, because its flat
    // prototype split into nothing; its gain is 1, so nothing is lost.
    if (active == 0)
        return;

    // The n-th root lets the cascade multiply back to the full gain: 8 over three sections is a
    // factor of 2 each.
    const double factor = std::pow (design.gain, 1.0 / active);
    for (int i = 0; i < design.count; ++i)
    {
        auto& s = design.sections[i];
        if (! s.active)
            continue;
        s.b0 *= factor;
        s.b1 *= factor;
        s.b2 *= factor;
    }
    design.gain = 1.0;
}

// ---------------------------------------------------------------- state-space conversions

bool isFinite (const EQStateSpaceSection& s)
{
    return std::isfinite (s.a) && std::isfinite (s.a12) && std::isfinite (s.a21) && std::isfinite (s.b1)
        && std::isfinite (s.b2) && std::isfinite (s.c1) && std::isfinite (s.c2) && std::isfinite (s.d);
}

// The plain realisation with the same poles and zeros, for the rare section
// whose balanced form does not come out finite.
EQStateSpaceSection simpleRealisation (const EQSectionRecord& r)
{
    const double b0 = r.b0, b1 = r.b1, b2 = r.b2, a1 = r.a1, a2 = r.a2;
    // Splitting off d = b0 leaves (g z + h) / (z^2 + a1 z + a2), which the state matrices have to
    // reproduce. The conversions below use the same split.
    const double g = b1 - a1 * b0, h = b2 - a2 * b0, p = -a1 * 0.5;

    EQStateSpaceSection s;
    s.a = (float) p;
    s.a12 = 1.0f;
    s.a21 = (float) (p * p - a2);
    s.b1 = 0.0f;
    s.b2 = 1.0f;
    s.c1 = (float) (h + g * p);
    s.c2 = (float) g;
    s.d = (float) b0;
    return s;
}

EQStateSpaceSection convertGeneral (const EQSectionRecord& r)
{
    const double b0 = r.b0, b1 = r.b1, b2 = r.b2, a1 = r.a1, a2 = r.a2;
    const double g = b1 - a1 * b0;
    const double h = b2 - a2 * b0;
    EQStateSpaceSection s;
    s.d = r.b0;

    if (a1 * a1 - 4.0 * a2 >= 0.0)
    {
        if (b2 == 0.0 && a2 == 0.0)
        {
            // Scales the input so that the single state has unit energy for a unit impulse: a pole
            // at 0.6 gives rr = 0.8, and 0.64 / (1 - 0.36) = 1. The first state stays unused.
            const double rr = std::sqrt (1.0 - a1 * a1);
            s.a = (float) -a1;
            s.a12 = s.a21 = 0.0f;
            s.b1 = 0.0f;
            s.b2 = (float) rr;
            s.c1 = 0.0f;
            s.c2 = (float) (g / rr);
        }
        else
        {
            const double p = -a1 * 0.5;
            const double o = std::sqrt (1.0 - p * p * (3.0 - a2) / (a2 + 1.0));
            // Squared half-distance of the two real poles. a12 * a21 must equal delta to keep the
            // poles in place, whatever o is.
            const double delta = p * p - a2;
            const double rr = std::sqrt ((1.0 - delta / (o * o)) * (1.0 - a2));
            const double gs = g / rr;
            const double t = (gs * rr * p + h) / (o * rr);
            s.a = (float) p;
            s.a12 = (float) -o;
            s.a21 = (float) (-delta / o);
            s.b1 = 0.0f;
            s.b2 = (float) rr;
            s.c1 = (float) -t;
            s.c2 = (float) gs;
        }
    }
    else
    {
        constexpr double kMinG = 9.313225746154785e-10; // 2^-30
        // h / g would blow up as g nears zero, so its size is held at a minimum and its sign kept,
        // in step with sigma. The output terms c1 and c2 still use the true g.
        const double gg = std::abs (g) < kMinG ? (g < 0.0 ? -kMinG : kMinG) : g;
        const double H = h / gg;
        const double p = -a1 * 0.5;
        const double dd = a1 * a1 * 0.25 - a2;
        const double o = std::sqrt ((H - a1) * H + a2);
        const double m = a2 + 1.0;
        const double Fm = (m * m - a1 * a1) * (m - 2.0);
        const double rho1 = std::sqrt (Fm / (2.0 * a1 * (H - o) - ((H - o) * (H - o) + 1.0) * m));
        const double rho2 = std::sqrt (Fm / (2.0 * a1 * (H + o) - ((H + o) * (H + o) + 1.0) * m));
        const double mu = std::sqrt ((rho2 * rho2 + m - 2.0) * dd / (rho1 * rho1 + m - 2.0));
        const double sigma = g < 0.0 ? -1.0 : 1.0;
        s.a = (float) p;
        s.a12 = (float) (sigma * dd / mu);
        s.a21 = (float) (sigma * mu);
        s.b1 = (float) rho1;
        s.b2 = (float) (sigma * rho2);
        // Each state contributes b * c = g / 2, so the halves add up to g.
        s.c1 = (float) (g / (2.0 * rho1));
        s.c2 = (float) (sigma * g / (2.0 * rho2));
    }

    return isFinite (s) ? s : simpleRealisation (r);
}

// The normal (rotation) form, for sections with complex poles.
EQStateSpaceSection convertComplex (const EQSectionRecord& r)
{
    const double b0 = r.b0, b2 = r.b2, a1 = r.a1, a2 = r.a2;
    const double g = r.b1 - a1 * b0;
    const double p = -a1 * 0.5;

    // With real or coinciding poles q would be imaginary or zero, and both the rotation form and
    // the division by q below fail.
    if (a2 - p * p <= 0.0)
        return convertGeneral (r);

    EQStateSpaceSection s;
    s.d = r.b0;
    s.b1 = s.b2 = s.c1 = s.c2 = 0.0f;
    if (std::abs (g) < kTiny)
        return s;

    const double q = std::sqrt (a2 - p * p);
    const double sk = a1 * q / std::sqrt ((a2 + 1.0) * (a2 + 1.0) - a1 * a1);
    // sk shifts input weight between the states, while beta1^2 + beta2^2 stays 2 (1 - a2). With a1
    // = 0 both are equal.
    const double beta1 = std::sqrt ((1.0 + sk) * (1.0 - a2));
    const double beta2 = std::sqrt ((1.0 - sk) * (1.0 - a2));
    const double c2 = ((beta2 * q - beta1 * p) * g - (b2 - a2 * b0) * beta1) / (2.0 * (1.0 - a2) * q);
    // Follows from c1 * beta1 + c2 * beta2 = g, so c2 has to be known first.
    const double c1 = (g - c2 * beta2) / beta1;

    s.a = (float) p;
    s.a12 = (float) q;
    s.a21 = (float) -q;
    s.b1 = (float) beta1;
    s.b2 = (float) beta2;
    s.c1 = (float) c1;
    s.c2 = (float) c2;
    return isFinite (s) ? s : simpleRealisation (r);
}

// ---------------------------------------------------------------- recipes

bool designSections (const EQBandRecord& band, Design& design, Conversion& conversion)
{
    conversion = Conversion::general;
    if (band.type <= kEQNone || band.type >= kEQNumBandTypes)
        return true;

    // Orders outside 1..4 would need more sections than a band holds.
    const int order = std::clamp (band.order, kEQMinOrder, kEQMaxOrder);
    const float fn = band.frequency * (1.0f / band.sampleRate);
    // Bandwidth as a fraction of the sample rate: 1000 Hz at 48000 with a Q of 2 gives 0.0104. The
    // sample rate and q must not be zero.
    const float bandwidth = fn / band.q;
    const double gain = band.gain;
    const double G = level (gain);
    const double alpha = rotationAlpha (fn);

    switch (band.type)
    {
        case kEQPresence:
            if (order < 2)
            {
                design.add (peaking (fn, bandwidth, gain));
                return true;
            }
            if (! ellipticPrototype (order, level (rippleRule (gain, band.ripple)), G * level (stopRule (gain, band.stopBand)),
                                     G, 2.0 * halfWidth (alpha, bandwidth), design))
                return false;
            zSquaredSplit (design);
            rotate (design, alpha);
            spread (design);
            // Orders 2 and 4 consist of conjugate pairs alone. Order 3 adds a section from the
            // real pole, which makes the count odd and calls for the general form.
            conversion = design.count % 2 != 0 ? Conversion::general : Conversion::complex;
            return true;

        case kEQBandPass:
        case kEQBandStop:
        {
            const double w = halfWidth (alpha, bandwidth);
            const bool pass = band.type == kEQBandPass;
            // The edge is in the doubled frequency scale that zSquaredSplit halves. For a pass
            // band of 0.01 at fs/4, w = 0.245 gives an edge of 0.01; mirrored and split, it covers
            // 0.245 to 0.255.
            if (! ellipticPrototype (order, level (band.ripple), level (band.stopBand), 0.0, pass ? 0.5 - 2.0 * w : 2.0 * w, design))
                return false;
            if (pass)
                mirror (design);
            zSquaredSplit (design);
            rotate (design, alpha);
            spread (design);
            return true;
        }

        case kEQNotch:
            if (! notchPrototype (halfWidth (alpha, bandwidth), design))
                return false;
            rotate (design, alpha);
            spread (design);
            conversion = Conversion::complex;
            return true;

        case kEQHiShelf:
        case kEQLoShelf:
        {
            const bool hi = band.type == kEQHiShelf;
            if (order < 2)
            {
                // A high shelf is designed as a low shelf at the reflected frequency and mirrored
                // back: fn = 0.1 is built at 0.4.
                design.add (lowShelf (hi ? 0.5 - fn : fn, gain));
                if (hi)
                    mirror (design);
                return true;
            }
            // The prototype keeps level 1 below its edge and reaches G above it, so it is a high
            // shelf as it stands and the low shelf needs the mirror. Orders 2 to 4 share this
            // degree 2 design.
            if (! ellipticPrototype (2, level (rippleRule (gain, band.ripple)), G * level (stopRule (gain, band.stopBand)),
                                     G, hi ? fn : 0.5 - fn, design))
                return false;
            if (! hi)
                mirror (design);
            spread (design);
            conversion = Conversion::complex;
            return true;
        }

        case kEQHiPass:
        case kEQLoPass:
        {
            const bool hi = band.type == kEQHiPass;
            // Degree is twice the order, giving one section per order and no real pole.
            if (! ellipticPrototype (2 * order, level (band.ripple), level (band.stopBand), 0.0, hi ? 0.5 - fn : fn, design))
                return false;
            if (hi)
                mirror (design);
            spread (design);
            conversion = Conversion::complex;
            return true;
        }

        default:
            design.add (fixedSection (band.type, band.sampleRate));
            return true;
    }
}
} // namespace

bool designEQBand (const EQBandRecord& band, EQSectionRecord records[kEQSectionsPerBand], EQStateSpaceSection* stateSpace) noexcept
{
    // Cleared before the design runs, so after a failure the caller finds default records, while
    // stateSpace is left untouched.
    for (int i = 0; i < kEQSectionsPerBand; ++i)
        records[i] = EQSectionRecord {};

    Design design;
    Conversion conversion;
    if (! designSections (band, design, conversion))
        return false;

    for (int i = 0; i < design.count; ++i)
    {
        const auto& s = design.sections[i];
        auto& r = records[i];
        r.active = s.active ? 1 : 0;
        r.b0 = (float) s.b0;
        r.b1 = (float) s.b1;
        r.b2 = (float) s.b2;
        r.a1 = (float) s.a1;
        r.a2 = (float) s.a2;
    }

    if (stateSpace != nullptr)
    {
        for (int i = 0; i < kEQSectionsPerBand; ++i)
        {
            const auto& r = records[i];
            if (r.active == 0)
                stateSpace[i] = EQStateSpaceSection::passThrough();
            else
                stateSpace[i] = conversion == Conversion::complex ? convertComplex (r) : convertGeneral (r);
        }
    }
    return true;
}

double eqBandMagnitude (const EQSectionRecord records[kEQSectionsPerBand], double frequencyFraction) noexcept
{
    // frequencyFraction is relative to the sample rate: 0 is DC and 0.5 the highest frequency.
    // Magnitudes of cascaded sections multiply, and an inactive one counts as 1.
    const std::complex<double> z1 = std::polar (1.0, -2.0 * kPi * frequencyFraction);
    const std::complex<double> z2 = z1 * z1;
    double magnitude = 1.0;

    for (int i = 0; i < kEQSectionsPerBand; ++i)
    {
        const auto& r = records[i];
        if (r.active == 0)
            continue;
        magnitude *= std::abs ((double) r.b0 + (double) r.b1 * z1 + (double) r.b2 * z2)
                   / std::abs (1.0 + (double) r.a1 * z1 + (double) r.a2 * z2);
    }
    return magnitude;
}
