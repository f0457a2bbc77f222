// Prototype tables A to E of the converter's fixed stages.
//
// Each table is a Kaiser-windowed sinc of 2 * len + 1 taps,
//     h[n] = sin(2 pi fc n) / (pi n) * I0(beta * sqrt(1 - (n / len)^2)) / I0(beta),
// scaled so that its taps sum to max(L, M) of the stages that use it. The
// cut-off fc (cycles per sample at the stage's up-sampled rate) is solved so
// that the centre tap takes the value listed below; beta sets the stop band.
// The figures in the comments are for a 44.1 kHz-family source at the rate the
// table runs at; every other octave scales with the rate.
#include "audio/resampler/ResamplerPrototypes.h"

#include <cmath>

namespace
{
struct PrototypeParameters
{
    int len;
    double sum;
    double beta;
    double centre;
};

// A: 353 taps at 88.2 kHz, beta 16.2 (about -155 dB Kaiser side lobes).
//    fc = 0.24117379 (21.27 kHz); flat to 1e-6 dB up to 20 kHz, below -120 dB
//    from 22.51 kHz. c[174] and c[175] come out as 0.0351968 and 0.6354801.
// B: 61 taps at 176.4 kHz, beta 17.0; fc = 0.19770393 (34.9 kHz); below -120 dB
//    from 49.9 kHz and -150 dB from 50.7 kHz, far below the first image of a
//    22 kHz signal (66 kHz).
// C: 41 taps at 352.8 kHz, beta 15.5; fc = 0.17928855 (63.3 kHz); below -120 dB
//    from 105 kHz (first image at 154 kHz).
// D: 1205 taps at 352.8 kHz (8 x 44.1 kHz), beta 16.0; fc = 0.06021377
//    (21.24 kHz); within 0.001 dB up to 20 kHz, below -150 dB from 22.74 kHz.
// E: 1681 taps at 1.008 MHz (20 x 50.4 kHz), beta 16.0; fc = 0.02222075
//    (22.40 kHz); within 0.003 dB up to 20 kHz, below -150 dB from 25.45 kHz.
//    (At beta 13 their side lobes reached -135 dB: the images of every tone
//    stood out of the noise of a float output, near -152 dB.)
constexpr PrototypeParameters kParameters[] = {
    { 176, 2.0, 16.2, 0.9646951642459264 },
    { 30, 2.0, 17.0, 0.7908157033113531 },
    { 20, 2.0, 15.5, 0.7171541744817947 },
    { 602, 8.0, 16.0, 0.9634203055637593 },
    { 840, 21.0, 16.0, 0.9332713748123467 },
};

// The normalised half prototype c[0..len] for one cut-off.
std::vector<double> kaiserHalf (const PrototypeParameters& p, double fc)
{
    const double pi = 3.14159265358979323846;
    const double i0Beta = besselI0Series (p.beta);
    std::vector<double> half ((size_t) p.len + 1);
    double sum = 0.0;

    for (int k = 0; k <= p.len; ++k)
    {
        const int n = k - p.len;
        const double sinc = n == 0 ? 2.0 * fc : std::sin (2.0 * pi * fc * n) / (pi * n);
        const double r = (double) n / p.len;
        const double window = besselI0Series (p.beta * std::sqrt (std::max (0.0, 1.0 - r * r))) / i0Beta;
        half[(size_t) k] = sinc * window;
        sum += (n == 0 ? 1.0 : 2.0) * half[(size_t) k];
    }

    for (auto& c : half)
        c *= p.sum / sum;

    return half;
}

std::vector<double> buildTable (const PrototypeParameters& p)
{
    // The normalised centre grows monotonically with the cut-off.
    double low = 1.0e-4, high = 0.4999;

    for (int i = 0; i < 200 && high - low > 1.0e-17; ++i)
    {
        const double mid = 0.5 * (low + high);
        if (kaiserHalf (p, mid)[(size_t) p.len] < p.centre)
            low = mid;
        else
            high = mid;
    }

    auto table = kaiserHalf (p, 0.5 * (low + high));
    // The solve leaves the centre within rounding of its value; pin it so the
    // table carries the documented centre exactly.
    table[(size_t) p.len] = p.centre;
    return table;
}
} // namespace

const std::vector<double>& getPrototypeTable (PrototypeTable table)
{
    static const std::vector<double> tables[] = {
        buildTable (kParameters[0]), buildTable (kParameters[1]), buildTable (kParameters[2]),
        buildTable (kParameters[3]), buildTable (kParameters[4]),
    };
    return tables[(int) table];
}

double besselI0Series (double x)
{
    double sum = 1.0, term = 1.0;
    const double halfX = 0.5 * x;

    for (int k = 1; k < 500; ++k)
    {
        const double f = halfX / k;
        term *= f * f;
        sum += term;
        if (term < 1.0e-21 * sum)
            break;
    }

    return sum;
}

double besselI0Polynomial (double x)
{
    const double ax = std::fabs (x);

    if (ax <= 3.75)
    {
        const double y = (x / 3.75) * (x / 3.75);
        return 1.0 + y * (3.5156229 + y * (3.0899424 + y * (1.2067492 + y * (0.2659732 + y * (0.0360768 + y * 0.0045813)))));
    }

    const double z = 3.75 / ax;
    return std::exp (ax) / std::sqrt (ax)
         * (0.39894228 + z * (0.01328592 + z * (0.00225319 + z * (-0.00157565 + z * (0.00916281
           + z * (-0.02057706 + z * (0.02635537 + z * (-0.01647633 + z * 0.00392377))))))));
}
