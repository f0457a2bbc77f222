// The program's own sample-rate converter. Called by the track loader thread
// only; one state per track, channels processed one after the other.
#include "audio/resampler/KavelResampler.h"

#include "audio/resampler/ResamplerFftStage.h"
#include "audio/resampler/ResamplerPrototypes.h"
#include "audio/SimdVectors.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <numeric>
#include <utility>

namespace
{
constexpr int kStandardRates[] = { 44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000 };

// Above this many phases a stage keeps a grid of fractional positions instead
// of one row per phase (coprime rates give tens of thousands of phases).
constexpr int kMaxExactPhases = 4096;
constexpr int kInterpolationRows = 8192;

// Middle variant of the run-time designs (taps, beta, cut-off relative to the
// source's Nyquist frequency: 41600 / 44100).
constexpr int kDesignTaps = 137;
constexpr int kDesignTapsTo192k = 97;
constexpr double kDesignBeta = 15.0;
constexpr double kDesignCutoff = 0.9433106575963719;

int64_t floorDiv (int64_t a, int64_t b)
{
    const int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

int64_t ceilDiv (int64_t a, int64_t b)
{
    return -floorDiv (-a, b);
}

double dot (const double* a, const double* b, int n)
{
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    int i = 0;

    for (; i + 4 <= n; i += 4)
    {
        s0 += a[i] * b[i];
        s1 += a[i + 1] * b[i + 1];
        s2 += a[i + 2] * b[i + 2];
        s3 += a[i + 3] * b[i + 3];
    }

    for (; i < n; ++i)
        s0 += a[i] * b[i];

    return (s0 + s1) + (s2 + s3);
}

// The inner loop of every output sample; most machines run it four doubles
// at a time with fused multiply-adds.
__attribute__ ((target ("avx2,fma"))) double dotAvx2 (const double* a, const double* b, int n)
{
    __m256d s0 = _mm256_setzero_pd(), s1 = _mm256_setzero_pd(), s2 = _mm256_setzero_pd(), s3 = _mm256_setzero_pd();
    int i = 0;

    for (; i + 16 <= n; i += 16)
    {
        s0 = _mm256_fmadd_pd (_mm256_loadu_pd (a + i), _mm256_loadu_pd (b + i), s0);
        s1 = _mm256_fmadd_pd (_mm256_loadu_pd (a + i + 4), _mm256_loadu_pd (b + i + 4), s1);
        s2 = _mm256_fmadd_pd (_mm256_loadu_pd (a + i + 8), _mm256_loadu_pd (b + i + 8), s2);
        s3 = _mm256_fmadd_pd (_mm256_loadu_pd (a + i + 12), _mm256_loadu_pd (b + i + 12), s3);
    }

    for (; i + 4 <= n; i += 4)
        s0 = _mm256_fmadd_pd (_mm256_loadu_pd (a + i), _mm256_loadu_pd (b + i), s0);

    const __m256d sum = _mm256_add_pd (_mm256_add_pd (s0, s1), _mm256_add_pd (s2, s3));
    const __m128d half = _mm_add_pd (_mm256_castpd256_pd128 (sum), _mm256_extractf128_pd (sum, 1));
    double total = _mm_cvtsd_f64 (_mm_add_sd (half, _mm_unpackhi_pd (half, half)));

    for (; i < n; ++i)
        total += a[i] * b[i];

    return total;
}

using DotProduct = double (*) (const double*, const double*, int);

// Phase rows of a stage whose full prototype is h(k), k = 0 .. 2 * len.
template <typename Prototype>
std::shared_ptr<const ResamplerPolyphaseBank> buildExactBank (int len, int up, double gain, Prototype h)
{
    auto bank = std::make_shared<ResamplerPolyphaseBank>();
    const int64_t taps = 2 * (int64_t) len + 1;
    bank->numRows = up;
    bank->rowLength = (int) ceilDiv (taps, up);
    bank->rows.assign ((size_t) bank->numRows * (size_t) bank->rowLength, 0.0);

    for (int phase = 0; phase < up; ++phase)
        for (int j = 0; j < bank->rowLength; ++j)
        {
            const int64_t k = phase + (int64_t) j * up;
            if (k < taps)
                bank->rows[(size_t) phase * (size_t) bank->rowLength + (size_t) j] = gain * h (k);
        }

    return bank;
}

ResamplerStage makeFixedStage (PrototypeTable table, int up, int down, int tapsPerPhase)
{
    ResamplerStage stage;
    stage.coefficients = getPrototypeTable (table);
    stage.len = (int) stage.coefficients.size() - 1;
    stage.up = up;
    stage.down = down;
    stage.tapsPerPhase = tapsPerPhase;
    stage.gain = (double) up / std::max (up, down);

    const auto& c = stage.coefficients;
    const int len = stage.len;
    stage.bank = buildExactBank (len, up, stage.gain, [&c, len] (int64_t k) {
        return c[(size_t) (k <= len ? k : 2 * len - k)];
    });
    return stage;
}

ResamplerStage makeIdentityStage()
{
    ResamplerStage stage;
    stage.coefficients = { 1.0 };
    stage.bank = buildExactBank (0, 1, 1.0, [] (int64_t) { return 1.0; });
    return stage;
}

// The elementary stages (middle variants).
ResamplerStage doublingStage (int position)
{
    switch (position)
    {
        case 0: return makeFixedStage (PrototypeTable::A, 2, 1, 88);
        case 1: return makeFixedStage (PrototypeTable::B, 2, 1, 15);
        default: return makeFixedStage (PrototypeTable::C, 2, 1, 10);
    }
}

// position 0 = last, 1 = second to last, 2 = third to last.
ResamplerStage makeHalvingStage (int position)
{
    switch (position)
    {
        case 0: return makeFixedStage (PrototypeTable::A, 1, 2, 176);
        case 1: return makeFixedStage (PrototypeTable::B, 1, 2, 30);
        default: return makeFixedStage (PrototypeTable::C, 1, 2, 20);
    }
}

std::unique_ptr<ResamplerDescription> createFixedChain (int sourceClass, int targetClass)
{
    auto description = std::make_unique<ResamplerDescription>();
    auto add = [&description] (ResamplerStage stage) { description->stages[description->numStages++] = std::move (stage); };

    if (sourceClass == targetClass)
    {
        add (makeIdentityStage());
        return description;
    }

    const int sourceOctave = sourceClass / 2, targetOctave = targetClass / 2;
    const bool sourceIs48k = (sourceClass % 2) == 1, targetIs48k = (targetClass % 2) == 1;

    for (int position = sourceOctave - targetOctave - 1; position >= 0; --position)
        add (makeHalvingStage (position));

    if (sourceIs48k != targetIs48k)
    {
        if (! sourceIs48k)
        {
            add (makeFixedStage (PrototypeTable::D, 8, 7, 75));
            add (makeFixedStage (PrototypeTable::E, 20, 21, 42));
        }
        else
        {
            add (makeFixedStage (PrototypeTable::E, 21, 20, 40));
            add (makeFixedStage (PrototypeTable::D, 7, 8, 86));
        }
    }

    for (int position = 0; position < targetOctave - sourceOctave; ++position)
        add (doublingStage (position));

    return description;
}

struct RuntimePrototype
{
    double cutoff, beta, halfWidth, i0Beta;

    double operator() (double t) const
    {
        if (std::fabs (t) >= halfWidth)
            return 0.0;

        const double pi = 3.14159265358979323846;
        const double x = pi * cutoff * t;
        const double sinc = t == 0.0 ? 1.0 : std::sin (x) / x;
        const double r = t / halfWidth;
        return sinc * besselI0Polynomial (beta * std::sqrt (1.0 - r * r)) / i0Beta;
    }
};
} // namespace

int getRateClass (int rate)
{
    constexpr int bounds[] = { 46050, 68100, 92100, 136200, 184200, 272400, 368400 };
    int rateClass = 0;
    while (rateClass < 7 && rate >= bounds[rateClass])
        ++rateClass;
    return rateClass;
}

int getLowRateClass (int rate)
{
    constexpr int bounds[] = { 36000, 46050, 68100, 92100, 136200, 184200 };
    int rateClass = 0;
    while (rateClass < 6 && rate >= bounds[rateClass])
        ++rateClass;
    return rateClass;
}

bool isStandardRate (int rate)
{
    return std::find (std::begin (kStandardRates), std::end (kStandardRates), rate) != std::end (kStandardRates);
}

ResamplerDesign getRuntimeDesign (int sourceRate, int targetRate)
{
    ResamplerDesign design;

    if (sourceRate <= 0 || targetRate <= 0 || sourceRate == targetRate)
        return design;
    if (isStandardRate (sourceRate) && isStandardRate (targetRate))
        return design;                           // the fixed chain
    if (sourceRate < 44100 && targetRate < 36000)
        return design;                           // no design for slow targets

    design.numTaps = kDesignTaps;
    design.beta = kDesignBeta;
    design.cutoff = kDesignCutoff;

    if (sourceRate < 44100 && getLowRateClass (sourceRate) == 1 && getLowRateClass (targetRate) == 6)
        design.numTaps = kDesignTapsTo192k;

    // The true ratio, whatever the rate classes say: a ratio taken from the
    // class of a rate such as 22050 or 50000 would play the track at the
    // wrong speed.
    const int divisor = std::gcd (sourceRate, targetRate);
    design.up = targetRate / divisor;
    design.down = sourceRate / divisor;

    if (targetRate < sourceRate)
    {
        // Going down, the band edge follows the target's Nyquist frequency and
        // the window grows so that the transition keeps its width there.
        const double shrink = (double) targetRate / sourceRate;
        design.cutoff *= shrink;
        design.numTaps = ((int) std::lround (design.numTaps / shrink)) | 1;
    }

    return design;
}

ResamplerStage designRuntimeStage (const ResamplerDesign& design)
{
    ResamplerStage stage;
    const int L = design.up;
    const int e = (design.numTaps - 1) / 2;
    const RuntimePrototype h { design.cutoff, design.beta, (design.numTaps - 1) / 2.0, besselI0Polynomial (design.beta) };

    double sum = 0.0;
    for (int j = -e; j <= design.numTaps - 1 - e; ++j)
        sum += h (j + 0.5);

    stage.gain = 1.0 / sum;
    stage.up = L;
    stage.down = design.down;
    // L * e coefficients c[i - 1] = h(i / L - e), the last one (t = 0) the centre.
    const int64_t numCoefficients = (int64_t) L * e;
    stage.len = (int) (numCoefficients - 1);
    stage.tapsPerPhase = (int) ((numCoefficients - 1) / L);

    if (L <= kMaxExactPhases)
    {
        stage.coefficients.resize ((size_t) numCoefficients);
        for (int64_t i = 1; i <= numCoefficients; ++i)
            stage.coefficients[(size_t) (i - 1)] = h ((double) i / L - e);

        const int64_t len = stage.len;
        stage.bank = buildExactBank (stage.len, L, stage.gain, [&h, len, L] (int64_t k) {
            return h ((double) (k - len) / L);
        });
        return stage;
    }

    // Too many phases for one row each: rows on a grid of fractional positions,
    // interpolated linearly by process. The coefficient list is not kept.
    auto bank = std::make_shared<ResamplerPolyphaseBank>();
    bank->interpolated = true;
    bank->numRows = kInterpolationRows;
    bank->rowLength = 2 * e;
    bank->rows.assign ((size_t) (kInterpolationRows + 1) * (size_t) bank->rowLength, 0.0);
    const double centreOffset = (double) stage.len / L;

    for (int q = 0; q <= kInterpolationRows; ++q)
        for (int j = 0; j < bank->rowLength; ++j)
            bank->rows[(size_t) q * (size_t) bank->rowLength + (size_t) j]
                = stage.gain * h (j + (double) q / kInterpolationRows - centreOffset);

    stage.bank = std::move (bank);
    return stage;
}

std::unique_ptr<ResamplerDescription> createConverter (int sourceRate, int targetRate)
{
    if (sourceRate <= 0 || targetRate <= 0)
        return nullptr;

    if (sourceRate == targetRate)
        return createFixedChain (0, 0);

    if (isStandardRate (sourceRate) && isStandardRate (targetRate))
        return createFixedChain (getRateClass (sourceRate), getRateClass (targetRate));

    const auto design = getRuntimeDesign (sourceRate, targetRate);
    if (design.up <= 0)
        return nullptr;

    try
    {
        auto description = std::make_unique<ResamplerDescription>();
        description->stages[0] = designRuntimeStage (design);
        description->numStages = 1;
        return description;
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}

int64_t getConverterDelay (const ResamplerDescription& description)
{
    int64_t delay = 0;
    for (int s = 0; s < description.numStages; ++s)
    {
        const auto& stage = description.stages[s];
        delay = floorDiv (stage.len + (int64_t) stage.up * delay, stage.down);
    }
    return delay;
}

namespace
{
// The exact-phase stages compute their outputs in groups of consecutive ones.
// With up = L and down = M, output k has phase f and first sample p, and sums
// h[f + j L] x[p + j]; the value f - p L falls by M from each output to the
// next, so the tap that sample p + t (p the group's first output's first
// sample) gives output w of the group is h[f - w M + t L], which depends only
// on the phase f of the group's first output. A group thus walks the input
// once, one sample at a time, each sample broadcast into one row of its table:
// no per-output sums to fold, and the wide loads are the table rows, which
// never straddle a cache line. Groups of the same phase share each table row
// they load. Every output is summed over its own samples in input order
// whatever its group, so the result does not depend on how the input was cut
// into blocks, nor on the vector width.
//
// A group fills one to three vectors: the more outputs a group holds, the more
// samples it walks past its first output's taps, and the fewer vectors, the
// more groups a pass must hold to keep the multiply-add units busy. Where up
// divides into fewer outputs than the vectors hold, a group may take a whole
// number of phase cycles and leave the last lanes empty: then every group
// starts with the same phase and all of them share their table rows, which
// pays where a run holds too few groups of each phase otherwise (a stage of
// 21 phases, short runs). Groups write whole vectors, up to kWriteSlack
// doubles past the last output a run asked for.

constexpr int kMaxGroupVectors = 3;
constexpr int kMaxSharedGroups = 10;
constexpr int kWriteSlack = kMaxGroupVectors * 8;

// Sums a pass of groups of one phase keeps in flight at least (fewer leave the
// multiply-add units waiting on each other's results).
constexpr int kMinSharedSums = 8;

// A pass runs one channel or two: with two, each table row loaded serves the
// same groups of both channels, whose samples lie at a fixed distance.
constexpr int kMaxPassChannels = 2;

// Groups that share each table row in one pass at most, by vector width,
// vectors per group and channels: as many sums in flight as the vector
// registers hold, and no more groups than the general registers hold pointers
// to their samples.
constexpr int maxSharedGroups (int width, int vectors, int channels)
{
    if (channels == 1)
    {
        if (width == 8)
            return vectors == 1 ? 10 : 8;
        return vectors == 1 ? 10 : vectors == 2 ? 6 : 4;
    }
    if (width == 8)
        return vectors == 1 ? 8 : vectors == 2 ? 6 : 4;
    return vectors == 1 ? 5 : vectors == 2 ? 3 : 2;
}

// Groups of one phase that keep enough sums in flight for a pass of their own.
constexpr int fewestSharedGroups (int vectors, int channels)
{
    return (kMinSharedSums + vectors * channels - 1) / (vectors * channels);
}

// Groups in one pass of groups of any phases.
constexpr int anyPhaseGroups (int width, int channels)
{
    return (width == 8 ? 8 : 4) / channels;
}

// Above this many doubles of tables a stage computes one output at a time.
constexpr size_t kMaxGroupTableDoubles = (size_t) 1 << 17;

// Table alignment: a row is loaded as whole vectors of up to 64 bytes.
constexpr size_t kTableAlignment = 64;

const double* alignedTables (const ResamplerState::StageKernel& kernel)
{
    const auto address = reinterpret_cast<uintptr_t> (kernel.tables.data());
    return kernel.tables.data() + ((kTableAlignment - address % kTableAlignment) % kTableAlignment) / sizeof (double);
}

// Where the samples and outputs of a pass's further channels lie: channel c of
// a pass at c x samples and c x outputs doubles after the first one's.
struct ChannelStrides
{
    ptrdiff_t samples = 0, outputs = 0;
};

// G groups of one phase, R vectors each, in C channels: group g reads from
// x + g xStep and writes its vectors to out + g outStep, the groups in order (a
// group's empty lanes land on the next group's first outputs, which that group
// overwrites). Each sum of a channel takes the same products in the same order
// as with one channel.
template <typename V, int R, int G, int C>
__attribute__ ((always_inline)) inline void groupsOfOnePhase (const double* table, int steps, const double* x, int xStep,
                                                              double* out, int outStep, ChannelStrides strides)
{
    constexpr int W = Simd::widthOf<V>;
    V acc[C][G][R];
    const double* xs[G];
    for (int g = 0; g < G; ++g)
    {
        xs[g] = x + (size_t) g * (size_t) xStep;
        for (int c = 0; c < C; ++c)
            for (int r = 0; r < R; ++r)
                acc[c][g][r] = Simd::load<V> (table + r * W) * xs[g][c * strides.samples];   // the first row: the sums start at zero
    }
    table += R * W;

    for (int t = 1; t < steps; ++t, table += R * W)
    {
        V row[R];
        for (int r = 0; r < R; ++r)
            row[r] = Simd::loadOnce<V> (table + r * W);
        for (int g = 0; g < G; ++g)
            for (int c = 0; c < C; ++c)
            {
                const double sample = xs[g][t + c * strides.samples];
                for (int r = 0; r < R; ++r)
                    acc[c][g][r] += row[r] * sample;
            }
    }

    for (int c = 0; c < C; ++c)
        for (int g = 0; g < G; ++g)
            for (int r = 0; r < R; ++r)
                Simd::store (out + c * strides.outputs + (ptrdiff_t) g * outStep + r * W, acc[c][g][r]);
}

// G groups of any phases in C channels, each group with its own table, samples
// and destination; the sums start with the first row's products as above.
template <typename V, int R, int G, int C>
__attribute__ ((always_inline)) inline void groupsOfAnyPhases (const double* const* tables, int steps, const double* const* xs,
                                                               double* const* outs, ChannelStrides strides)
{
    constexpr int W = Simd::widthOf<V>;
    V acc[C][G][R];

    for (int g = 0; g < G; ++g)
        for (int c = 0; c < C; ++c)
            for (int r = 0; r < R; ++r)
                acc[c][g][r] = Simd::load<V> (tables[g] + r * W) * xs[g][c * strides.samples];

    for (int t = 1; t < steps; ++t)
        for (int g = 0; g < G; ++g)
        {
            const double* row = tables[g] + (size_t) t * (R * W);
            for (int c = 0; c < C; ++c)
            {
                const double sample = xs[g][t + c * strides.samples];
                for (int r = 0; r < R; ++r)
                    acc[c][g][r] += Simd::load<V> (row + r * W) * sample;
            }
        }

    for (int c = 0; c < C; ++c)
        for (int g = 0; g < G; ++g)
            for (int r = 0; r < R; ++r)
                Simd::store (outs[g] + c * strides.outputs + r * W, acc[c][g][r]);
}

// The samples between the caller's floats and the stages' doubles.
template <typename V>
__attribute__ ((always_inline)) inline void widenSamples (const float* in, double* out, int n)
{
    constexpr int W = Simd::widthOf<V>;
    typedef float Floats __attribute__ ((vector_size (W * sizeof (float)), aligned (4)));
    int i = 0;
    for (; i + W <= n; i += W)
    {
        Floats f;
        std::memcpy (&f, in + i, sizeof (f));
        Simd::store (out + i, __builtin_convertvector (f, V));
    }
    for (; i < n; ++i)
        out[i] = (double) in[i];
}

template <typename V>
__attribute__ ((always_inline)) inline void narrowSamples (const double* in, float* out, int n)
{
    constexpr int W = Simd::widthOf<V>;
    typedef float Floats __attribute__ ((vector_size (W * sizeof (float)), aligned (4)));
    int i = 0;
    for (; i + W <= n; i += W)
    {
        const Floats f = __builtin_convertvector (Simd::load<V> (in + i), Floats);
        std::memcpy (out + i, &f, sizeof (f));
    }
    for (; i < n; ++i)
        out[i] = (float) in[i];
}

using OnePhaseKernel = void (*) (const double*, int, const double*, int, double*, int, ChannelStrides);
using AnyPhasesKernel = void (*) (const double* const*, int, const double* const*, double* const*, ChannelStrides);

// The kernels of one vector width and group shape, by channels per pass.
struct GroupKernels
{
    struct PassKernels
    {
        int maxShared = 0;                                     // groups of one phase per pass
        int fewestShared = 0;                                  // groups of one phase worth a pass of their own
        int anyPhaseCount = 0;                                 // groups per pass of anyPhases at most
        OnePhaseKernel onePhase[kMaxSharedGroups + 1] {};      // by number of groups
        AnyPhasesKernel anyPhases[kMaxSharedGroups + 1] {};
    };

    int width = 0, vectors = 0;
    PassKernels channels[kMaxPassChannels + 1];   // by channels per pass
    void (*widen) (const float*, double*, int) = nullptr;
    void (*narrow) (const double*, float*, int) = nullptr;
};

// The kernels compiled for each instruction set.
struct Avx512Kernels
{
    using V = Simd::Double8;
    static constexpr int width = 8;

    template <int R, int G, int C>
    __attribute__ ((target ("avx512f,fma"))) static void onePhase (const double* table, int steps, const double* x, int xStep,
                                                                   double* out, int outStep, ChannelStrides strides)
    {
        groupsOfOnePhase<V, R, G, C> (table, steps, x, xStep, out, outStep, strides);
    }

    template <int R, int G, int C>
    __attribute__ ((target ("avx512f,fma"))) static void anyPhases (const double* const* tables, int steps, const double* const* xs,
                                                                    double* const* outs, ChannelStrides strides)
    {
        groupsOfAnyPhases<V, R, G, C> (tables, steps, xs, outs, strides);
    }

    __attribute__ ((target ("avx512f,fma"))) static void widen (const float* in, double* out, int n)
    {
        widenSamples<V> (in, out, n);
    }

    __attribute__ ((target ("avx512f,fma"))) static void narrow (const double* in, float* out, int n)
    {
        narrowSamples<V> (in, out, n);
    }
};

struct Avx2Kernels
{
    using V = Simd::Double4;
    static constexpr int width = 4;

    template <int R, int G, int C>
    __attribute__ ((target ("avx2,fma"))) static void onePhase (const double* table, int steps, const double* x, int xStep,
                                                                double* out, int outStep, ChannelStrides strides)
    {
        groupsOfOnePhase<V, R, G, C> (table, steps, x, xStep, out, outStep, strides);
    }

    template <int R, int G, int C>
    __attribute__ ((target ("avx2,fma"))) static void anyPhases (const double* const* tables, int steps, const double* const* xs,
                                                                 double* const* outs, ChannelStrides strides)
    {
        groupsOfAnyPhases<V, R, G, C> (tables, steps, xs, outs, strides);
    }

    __attribute__ ((target ("avx2,fma"))) static void widen (const float* in, double* out, int n)
    {
        widenSamples<V> (in, out, n);
    }

    __attribute__ ((target ("avx2,fma"))) static void narrow (const double* in, float* out, int n)
    {
        narrowSamples<V> (in, out, n);
    }
};

struct Sse2Kernels
{
    using V = Simd::Double2;
    static constexpr int width = 2;

    template <int R, int G, int C>
    static void onePhase (const double* table, int steps, const double* x, int xStep, double* out, int outStep, ChannelStrides strides)
    {
        groupsOfOnePhase<V, R, G, C> (table, steps, x, xStep, out, outStep, strides);
    }

    template <int R, int G, int C>
    static void anyPhases (const double* const* tables, int steps, const double* const* xs, double* const* outs, ChannelStrides strides)
    {
        groupsOfAnyPhases<V, R, G, C> (tables, steps, xs, outs, strides);
    }

    static void widen (const float* in, double* out, int n)
    {
        widenSamples<V> (in, out, n);
    }

    static void narrow (const double* in, float* out, int n)
    {
        narrowSamples<V> (in, out, n);
    }
};

template <typename Set, int R, int C, size_t... G>
GroupKernels::PassKernels makePassKernels (std::index_sequence<G...>)
{
    constexpr int W = Set::width;
    constexpr int shared = maxSharedGroups (W, R, C);
    constexpr int any = anyPhaseGroups (W, C);
    GroupKernels::PassKernels kernels;
    kernels.maxShared = shared;
    kernels.fewestShared = fewestSharedGroups (R, C);
    kernels.anyPhaseCount = any;
    ((kernels.onePhase[G + 1] = (int) G < shared ? &Set::template onePhase<R, (int) G < shared ? (int) G + 1 : 1, C> : nullptr), ...);
    ((kernels.anyPhases[G + 1] = (int) G < any ? &Set::template anyPhases<R, (int) G < any ? (int) G + 1 : 1, C> : nullptr), ...);
    return kernels;
}

template <typename Set, int R>
GroupKernels makeGroupKernels()
{
    GroupKernels kernels;
    kernels.width = Set::width;
    kernels.vectors = R;
    kernels.channels[1] = makePassKernels<Set, R, 1> (std::make_index_sequence<kMaxSharedGroups>());
    kernels.channels[2] = makePassKernels<Set, R, 2> (std::make_index_sequence<kMaxSharedGroups>());
    kernels.widen = &Set::widen;
    kernels.narrow = &Set::narrow;
    return kernels;
}

template <typename Set>
const GroupKernels& groupKernelsOf (int vectors)
{
    static const GroupKernels kernels[] = { makeGroupKernels<Set, 1>(), makeGroupKernels<Set, 2>(), makeGroupKernels<Set, 3>() };
    static_assert (std::size (kernels) == kMaxGroupVectors);
    return kernels[std::clamp (vectors, 1, kMaxGroupVectors) - 1];
}

const GroupKernels& getGroupKernels (Simd::Level level, int vectors)
{
    switch (level)
    {
        case Simd::Level::avx512: return groupKernelsOf<Avx512Kernels> (vectors);
        case Simd::Level::avx2: return groupKernelsOf<Avx2Kernels> (vectors);
        default: return groupKernelsOf<Sse2Kernels> (vectors);
    }
}

int widthOf (Simd::Level level)
{
    return level == Simd::Level::avx512 ? 8 : level == Simd::Level::avx2 ? 4 : 2;
}

DotProduct getDotProduct (Simd::Level level)
{
    return level == Simd::Level::sse2 ? dot : dotAvx2;
}

// Phase and first sample (relative to the read position) of output k of a run
// whose first output has the given phase.
struct OutputStart
{
    int phase, position;
};

OutputStart outputStart (int firstPhase, int64_t k, int up, int down)
{
    const int64_t a = firstPhase - k * down;   // phase minus first sample times up
    const int64_t phase = a - floorDiv (a, up) * up;
    return { (int) phase, (int) ((phase - a) / up) };
}

// Samples a group of `outputs` outputs walks: from its first output's first
// sample to the last tap of its last output.
int64_t groupSteps (const ResamplerStage& stage, int outputs)
{
    return floorDiv (2 * (int64_t) stage.len + (int64_t) (outputs - 1) * stage.down, stage.up) + 1;
}

// The group shape of a stage whose runs make about runOutputs outputs, in passes
// of passChannels channels: the share of the multiply-adds that meet a real
// tap, weighed by how well the groups of each phase fill their passes.
ResamplerState::StageKernel chooseGroupShape (const ResamplerStage& stage, int width, int64_t runOutputs, int passChannels)
{
    ResamplerState::StageKernel best;
    double bestScore = 0.0;

    for (int vectors = 1; vectors <= kMaxGroupVectors; ++vectors)
    {
        const int lanes = vectors * width;
        for (int outputs : { lanes, (lanes / stage.up) * stage.up })
        {
            if (outputs <= (vectors - 1) * width)
                continue;
            const int period = stage.up / std::gcd (stage.up, outputs);
            if (outputs < lanes && period != 1)
                continue;

            // Groups of one vector wait on their samples more than on the
            // multiply-adds (one sample broadcast per multiply-add: the
            // 61-tap halving ran faster in groups of two vectors, 18.75
            // multiply-adds an output, than of one, 16.75); groups of a phase
            // too few for a pass of their own go in passes of mixed phases,
            // which load a table row per group.
            const double groupsPerPhase = (double) runOutputs / outputs / period;
            const double fill = groupsPerPhase >= fewestSharedGroups (vectors, passChannels) ? 1.0 : 0.6;
            const double speed = vectors == 1 ? 0.8 : 1.0;
            const double score = (double) outputs / (lanes * (double) groupSteps (stage, outputs)) * fill * speed;
            if (score > bestScore * 1.02)
            {
                bestScore = score;
                best.groupOutputs = outputs;
                best.vectors = vectors;
                best.period = period;
            }
        }
    }

    return best;
}

// The tables of an exact-phase stage (see StageKernel); one output at a time
// where they would grow too large.
ResamplerState::StageKernel makeStageKernel (const ResamplerStage& stage, int width, int64_t runOutputs, int passChannels)
{
    auto kernel = chooseGroupShape (stage, width, runOutputs, passChannels);
    const auto& bank = *stage.bank;
    const int up = stage.up, down = stage.down, rowLength = bank.rowLength;
    const int64_t taps = 2 * (int64_t) stage.len + 1;
    const int64_t steps = groupSteps (stage, kernel.groupOutputs);
    const int lanes = kernel.vectors * width;
    const auto doubles = (size_t) up * (size_t) steps * (size_t) lanes;
    if (doubles > kMaxGroupTableDoubles)
        return {};

    kernel.steps = (int) steps;
    kernel.tables.assign (doubles + kTableAlignment / sizeof (double), 0.0);
    double* tables = const_cast<double*> (alignedTables (kernel));

    for (int phase = 0; phase < up; ++phase)
        for (int64_t t = 0; t < steps; ++t)
            for (int w = 0; w < kernel.groupOutputs; ++w)
            {
                const int64_t k = phase - (int64_t) w * down + t * up;   // prototype index
                if (k >= 0 && k < taps)
                    tables[((size_t) phase * (size_t) steps + (size_t) t) * (size_t) lanes + (size_t) w]
                        = bank.rows[(size_t) (k % up) * (size_t) rowLength + (size_t) (k / up)];
            }

    return kernel;
}
} // namespace

int initConverter (ResamplerState& state, const ResamplerDescription& description, int blockLength, int numChannels,
                   Simd::Level level)
{
    release (state);

    if (blockLength <= 0 || numChannels < 1 || numChannels > kMaxResamplerChannels)
        return 0;
    if (description.numStages < 1 || description.numStages > kMaxResamplerStages)
        return 0;
    for (int s = 0; s < description.numStages; ++s)
        if (description.stages[s].bank == nullptr || description.stages[s].up < 1 || description.stages[s].down < 1)
            return 0;

    try
    {
        state.description = description;
        state.numChannels = numChannels;
        state.blockLength = blockLength;
        state.simdLevel = std::min (level, Simd::getSimdLevel());
        const int width = widthOf (state.simdLevel);

        int64_t block = blockLength;
        int handedOn = 0;   // what a stage after one computed by transforms may get at once, past a block
        int prefix[kMaxResamplerStages] {};
        int phase[kMaxResamplerStages] {};
        int capacity[kMaxResamplerStages + 1] {};
        size_t pendingDoubles[kMaxResamplerStages] {};
        size_t workDoubles = 0;
        double latency = 0.0;   // what the buffers hold at most, in samples of the chain's input
        double scale = 1.0;     // samples of the chain's input per sample of the stage's
        int64_t delay = 0;

        for (int s = 0; s < description.numStages; ++s)
        {
            const auto& stage = description.stages[s];
            state.stageBlockLength[s] = (int) block;

            // The first output lands exactly `delay` outputs before the input's
            // first sample, so dropping that many leaves no fractional offset.
            const int64_t previousDelay = delay;
            delay = floorDiv (stage.len + (int64_t) stage.up * previousDelay, stage.down);
            const int64_t firstTime = previousDelay * stage.up - delay * stage.down;
            const int64_t firstInput = ceilDiv (firstTime - stage.len, stage.up);
            prefix[s] = (int) -firstInput;
            phase[s] = (int) (stage.len - firstTime + firstInput * stage.up);

            const int rowLength = stage.bank->rowLength;
            auto fft = makeResamplerFftPlan (stage, phase[s], state.simdLevel);
            if (fft != nullptr)
                state.stageKernels[s].fft = fft;
            else if (! stage.bank->interpolated)
                state.stageKernels[s] = makeStageKernel (stage, width, ceilDiv ((block + handedOn) * stage.up, stage.down),
                                                         std::min (numChannels, kMaxPassChannels));

            // A group reads its whole table's length of samples from its first
            // output's first sample, past the last sample its outputs need.
            const int overrun = std::max (0, state.stageKernels[s].steps - rowLength);
            capacity[s] = (int) std::max<int64_t> (prefix[s], rowLength + stage.down / stage.up + 2) + (int) block + handedOn + stage.down
                        + overrun + 8;
            handedOn = 0;
            if (fft != nullptr)
            {
                // A batch waits for its whole input, and the input goes on
                // arriving while the batch before is handed on.
                capacity[s] += 2 * fft->batchInput() + (int) block;
                pendingDoubles[s] = (size_t) fft->batchOutputs() + 8;
                // A stage after that hands its outputs on (the last one
                // gives a block's worth per call) takes a whole batch at
                // once: longer runs, and the batch goes straight into its
                // memory.
                handedOn = s + 2 < description.numStages ? fft->batchOutputs() : 0;
                workDoubles = std::max (workDoubles, fft->workDoubles());
            }
            latency += (capacity[s] + (double) pendingDoubles[s] * stage.down / stage.up) * scale;
            scale *= (double) stage.down / stage.up;

            block = ceilDiv (block * stage.up, stage.down);
            if (block > (1 << 26))
            {
                release (state);
                return 0;
            }
        }

        state.stageBlockLength[description.numStages] = (int) block;
        state.maxOutput = (int) block;
        state.delay = delay;
        state.flushBlocks = 1024 + (int) std::min (1.0e6, latency / blockLength);
        state.channels.resize ((size_t) numChannels);

        // Each channel's part holds its capacity and the slack the groups
        // write past it, rounded to whole cache lines.
        const int numStages = description.numStages;
        capacity[numStages] = (int) block + 8;
        for (int s = 0; s <= numStages; ++s)
        {
            state.stageStride[s] = (capacity[s] + kWriteSlack + 7) / 8 * 8;
            state.stageMemory[s].assign ((size_t) state.stageStride[s] * (size_t) numChannels, 0.0);
        }

        size_t fftDoubles = workDoubles + kTableAlignment / sizeof (double);
        for (int s = 0; s < numStages; ++s)
            fftDoubles += pendingDoubles[s] * (size_t) numChannels;
        if (fftDoubles > kTableAlignment / sizeof (double))
        {
            state.fftMemory.assign (fftDoubles, 0.0);
            const auto address = reinterpret_cast<uintptr_t> (state.fftMemory.data());
            state.fftWork = state.fftMemory.data() + ((kTableAlignment - address % kTableAlignment) % kTableAlignment) / sizeof (double);
        }
        double* pending = state.fftWork + workDoubles;

        for (int c = 0; c < numChannels; ++c)
        {
            auto& channel = state.channels[(size_t) c];
            channel = {};
            channel.outputPosition = -delay;
            for (int s = 0; s < numStages; ++s)
            {
                auto& buffer = channel.stages[s];
                buffer.samples = state.stageMemory[s].data() + (size_t) state.stageStride[s] * (size_t) c;
                buffer.capacity = capacity[s];
                buffer.fill = prefix[s];
                buffer.readPos = 0;
                buffer.phase = phase[s];
                if (pendingDoubles[s] > 0)
                {
                    buffer.pending = pending;
                    pending += pendingDoubles[s];
                }
            }
            channel.output = state.stageMemory[numStages].data() + (size_t) state.stageStride[numStages] * (size_t) c;
            channel.outputCapacity = capacity[numStages];
        }
    }
    catch (const std::bad_alloc&)
    {
        release (state);
        return 0;
    }

    return state.maxOutput;
}

namespace
{
// Groups waiting for a pass of groups of any phases; the pass runs once there
// are as many as it takes.
struct PendingGroups
{
    const GroupKernels::PassKernels& kernels;
    int steps;
    ChannelStrides strides;
    const double* tables[kMaxSharedGroups] {};
    const double* xs[kMaxSharedGroups] {};
    double* outs[kMaxSharedGroups] {};
    int count = 0;

    void add (const double* table, const double* x, double* out)
    {
        tables[count] = table;
        xs[count] = x;
        outs[count] = out;
        if (++count == kernels.anyPhaseCount)
            finish();
    }

    void finish()
    {
        if (count > 0)
            kernels.anyPhases[count] (tables, steps, xs, outs, strides);
        count = 0;
    }
};

// Computes `count` outputs of an exact-phase stage from x (its read position),
// the first of them with the given phase, in groups of the stage's tables, for
// `channels` channels at the given strides.
void runGroups (const ResamplerStage& stage, const ResamplerState::StageKernel& kernel, Simd::Level level, int firstPhase,
                const double* x, int count, double* out, int channels, ChannelStrides strides)
{
    const auto& groupKernels = getGroupKernels (level, kernel.vectors);
    const auto& kernels = groupKernels.channels[channels];
    const int up = stage.up, down = stage.down;
    const int size = kernel.groupOutputs, steps = kernel.steps, period = kernel.period;
    const int lanes = kernel.vectors * groupKernels.width;
    const double* tables = alignedTables (kernel);
    const size_t tableSize = (size_t) steps * (size_t) lanes;

    PendingGroups pending { kernels, steps, strides };

    // Groups g, g + period, g + 2 period, ... start with the same phase, each
    // `xStep` samples after the one before; they go in passes of about equal
    // size while such a pass keeps enough sums in flight. Passes run in the
    // order of their groups, so that where groups have empty lanes, each group
    // overwrites what the one before wrote there.
    const int groups = (count + size - 1) / size;
    const int outStep = period * size;
    const int xStep = (int) ((int64_t) outStep * down / up);

    // The first `longer` phases of the period have one group more than the
    // rest; the passes' sizes follow from these two counts, and each group's
    // start from the one before's (this runs for every block: no divisions
    // per group).
    const int fewer = groups / period, longer = groups % period;
    struct Passes
    {
        int members, passes, base, extra;
    };
    auto passesOf = [&kernels] (int members) {
        const int passes = (members + kernels.maxShared - 1) / kernels.maxShared;
        return passes > 0 ? Passes { members, passes, members / passes, members % passes } : Passes {};
    };
    const Passes split[2] = { passesOf (fewer), passesOf (fewer + 1) };
    const int64_t groupStep = (int64_t) size * down;
    const int phaseStep = (int) (groupStep % up), positionStep = (int) (groupStep / up);
    auto start = outputStart (firstPhase, 0, up, down);

    for (int g = 0; g < period && g < groups; ++g)
    {
        const double* table = tables + (size_t) start.phase * tableSize;
        const double* xg = x + start.position;
        double* outg = out + (size_t) g * (size_t) size;
        const auto& p = split[g < longer ? 1 : 0];

        if (p.members < kernels.fewestShared)
        {
            for (int i = 0; i < p.members; ++i)
                pending.add (table, xg + (size_t) i * (size_t) xStep, outg + (size_t) i * (size_t) outStep);
        }
        else
        {
            for (int pass = 0, i = 0; pass < p.passes; ++pass)
            {
                const int n = p.base + (pass < p.extra ? 1 : 0);
                kernels.onePhase[n] (table, steps, xg + (size_t) i * (size_t) xStep, xStep, outg + (size_t) i * (size_t) outStep,
                                     outStep, strides);
                i += n;
            }
        }

        start.phase -= phaseStep;
        start.position += positionStep;
        if (start.phase < 0)
        {
            start.phase += up;
            ++start.position;
        }
    }

    pending.finish();
}

// Runs an exact-phase stage over what the buffer `in` holds, writing up to
// `room` outputs, for `channels` channels whose buffers stand where `in` does
// at the given strides; returns how many it wrote per channel and leaves
// phase and read position of `in` after the last one.
int runExactStage (const ResamplerStage& stage, const ResamplerState::StageKernel& kernel, Simd::Level level,
                   ResamplerState::StageBuffer& in, double* out, int room, int channels, ChannelStrides strides)
{
    const auto& bank = *stage.bank;
    const int rowLength = bank.rowLength;
    const int up = stage.up, down = stage.down;
    const int lastStart = in.fill - rowLength;   // last input position an output may start at
    if (room <= 0 || in.readPos > lastStart)
        return 0;

    // Output k starts at ceil ((k down - phase) / up) samples after the read
    // position; those starting at lastStart or before are ready.
    const int64_t available = floorDiv ((int64_t) (lastStart - in.readPos) * up + in.phase, down) + 1;
    const int produced = (int) std::min<int64_t> (available, room);
    const double* x = in.samples + in.readPos;

    if (kernel.groupOutputs > 0)
        runGroups (stage, kernel, level, in.phase, x, produced, out, channels, strides);
    else
    {
        const auto dotProduct = getDotProduct (level);
        for (int c = 0; c < channels; ++c)
            for (int k = 0; k < produced; ++k)
            {
                const auto start = outputStart (in.phase, k, up, down);
                out[c * strides.outputs + k] = dotProduct (bank.rows.data() + (size_t) start.phase * (size_t) rowLength,
                                                           x + c * strides.samples + start.position, rowLength);
            }
    }

    const auto next = outputStart (in.phase, produced, up, down);
    in.phase = next.phase;
    in.readPos += next.position;
    return produced;
}

// Runs an interpolated stage one output at a time.
int runInterpolatedStage (const ResamplerStage& stage, Simd::Level level, ResamplerState::StageBuffer& in, double* out, int room)
{
    const auto& bank = *stage.bank;
    const int rowLength = bank.rowLength;
    const int up = stage.up, down = stage.down;
    const double* rows = bank.rows.data();
    const double* x = in.samples;
    const auto dotProduct = getDotProduct (level);
    int produced = 0;

    while (produced < room && in.readPos + rowLength <= in.fill)
    {
        const int64_t scaled = (int64_t) in.phase * bank.numRows;
        const int64_t row = scaled / up;
        const double fraction = (double) (scaled - row * up) / up;
        const double* r0 = rows + (size_t) row * (size_t) rowLength;
        const double y0 = dotProduct (r0, x + in.readPos, rowLength);
        const double y1 = dotProduct (r0 + rowLength, x + in.readPos, rowLength);
        out[produced++] = y0 + fraction * (y1 - y0);

        in.phase -= down;
        if (in.phase < 0)
        {
            const int steps = (-in.phase + up - 1) / up;
            in.phase += steps * up;
            in.readPos += steps;
        }
    }

    return produced;
}

// Drops what a stage has used from its buffer; a read position past the data
// (fast decimation) carries over as skipped input.
void dropUsed (ResamplerState::StageBuffer& in)
{
    const int drop = std::min (in.readPos, in.fill);
    if (drop > 0)
    {
        const int keep = in.fill - drop;
        if (keep > 0)
            std::memmove (in.samples, in.samples + drop, (size_t) keep * sizeof (double));
        in.readPos -= drop;
        in.fill = keep;
    }
}

// Runs a stage computed by transforms for each channel in turn: hands on what
// its last batch left, and runs the next batch once that is gone and its input
// has arrived.
int runFftStage (ResamplerState& state, int s, int first, int channels, double* out, int room)
{
    const auto& plan = *state.stageKernels[s].fft;
    int produced = 0;

    for (int c = 0; c < channels && room > 0; ++c)
    {
        auto& in = state.channels[(size_t) (first + c)].stages[s];
        double* destination = out + (ptrdiff_t) c * state.stageStride[s + 1];
        int done = 0;

        for (;;)
        {
            const int take = std::min (in.pendingFill - in.pendingPos, room - done);
            std::memcpy (destination + done, in.pending + in.pendingPos, (size_t) take * sizeof (double));
            done += take;
            in.pendingPos += take;
            if (done == room || in.fill - in.readPos < plan.batchInput())
                break;

            // A batch that fits goes straight to the stage after.
            const bool direct = room - done >= plan.batchOutputs();
            runResamplerFftBatch (plan, in.samples + in.readPos, direct ? destination + done : in.pending, state.fftWork);
            in.readPos += plan.batchAdvance();
            in.pendingFill = direct ? 0 : plan.batchOutputs();
            in.pendingPos = 0;
            if (direct)
                done += plan.batchOutputs();
        }

        produced = done;
    }

    return produced;
}

// Runs stage s over what the buffers of channels first .. first + channels - 1
// hold (all at the same point), appending to each channel's `out` (the first
// channel's given) up to `room`; returns how many it appended per channel.
int runStage (ResamplerState& state, int s, int first, int channels, double* out, int room)
{
    const auto& stage = state.description.stages[s];
    auto& in = state.channels[(size_t) first].stages[s];
    int produced = 0;

    if (state.stageKernels[s].fft != nullptr)
        produced = runFftStage (state, s, first, channels, out, room);
    else if (stage.bank->interpolated)
    {
        for (int c = 0; c < channels; ++c)
            produced = runInterpolatedStage (stage, state.simdLevel, state.channels[(size_t) (first + c)].stages[s],
                                             out + (ptrdiff_t) c * state.stageStride[s + 1], room);
    }
    else
    {
        const ChannelStrides strides { state.stageStride[s], state.stageStride[s + 1] };
        produced = runExactStage (stage, state.stageKernels[s], state.simdLevel, in, out, room, channels, strides);
        for (int c = 1; c < channels; ++c)
        {
            auto& other = state.channels[(size_t) (first + c)].stages[s];
            other.phase = in.phase;
            other.readPos = in.readPos;
        }
    }

    for (int c = 0; c < channels; ++c)
        dropUsed (state.channels[(size_t) (first + c)].stages[s]);

    return produced;
}

// Appends n samples of each of the channels first .. first + channels - 1 (all
// at the same point; null inputs: zeros) to the first stage, runs the chain and
// hands out the finished samples after the start-up delay; returns how many
// each channel got.
int pushThrough (ResamplerState& state, int first, int channels, const float* const* input, int n, float* const* output)
{
    auto* chans = state.channels.data() + first;
    if (chans[0].stages[0].fill + n > chans[0].stages[0].capacity)
        return 0;   // cannot happen for blocks of at most blockLength

    const auto& kernels = getGroupKernels (state.simdLevel, 1);
    // Every channel's block of input is asked for from memory at once, before
    // the first sample is needed (a caller streaming through a long track
    // hands over blocks the caches have not seen).
    for (int c = 0; input != nullptr && c < channels; ++c)
        for (int i = 0; i < n; i += 16)
            __builtin_prefetch (input[c] + i);
    for (int c = 0; c < channels; ++c)
    {
        auto& buffer = chans[c].stages[0];
        double* dest = buffer.samples + buffer.fill;
        if (input != nullptr)
            kernels.widen (input[c], dest, n);
        else
            std::fill (dest, dest + n, 0.0);
        buffer.fill += n;
    }

    const int numStages = state.description.numStages;
    for (int s = 0; s < numStages; ++s)
    {
        const bool last = s + 1 == numStages;
        auto& lead = chans[0];
        double* out = last ? lead.output + lead.outputFill : lead.stages[s + 1].samples + lead.stages[s + 1].fill;
        // The caller has room for maxOutput: a stage that computes ahead
        // hands on the rest in the next calls.
        const int room = last ? std::min (lead.outputCapacity, state.maxOutput) - lead.outputFill
                              : lead.stages[s + 1].capacity - lead.stages[s + 1].fill;
        const int produced = runStage (state, s, first, channels, out, room);
        for (int c = 0; c < channels; ++c)
            (last ? chans[c].outputFill : chans[c].stages[s + 1].fill) += produced;
    }

    int delivered = 0;
    for (int c = 0; c < channels; ++c)
    {
        auto& channel = chans[c];
        const int available = channel.outputFill;
        const int skip = (int) std::clamp<int64_t> (-channel.outputPosition, 0, available);
        kernels.narrow (channel.output + skip, output[c], available - skip);

        channel.outputPosition += available;
        channel.outputFill = 0;
        channel.delivered += available - skip;
        delivered = available - skip;
    }

    return delivered;
}

// Whether two channels stand at the same point of the chain, so that one pass
// can serve both.
bool inStep (const ResamplerState& state, const ResamplerState::Channel& a, const ResamplerState::Channel& b)
{
    if (a.inputCount != b.inputCount || a.outputPosition != b.outputPosition || a.delivered != b.delivered
        || a.outputFill != b.outputFill)
        return false;
    for (int s = 0; s < state.description.numStages; ++s)
        if (a.stages[s].fill != b.stages[s].fill || a.stages[s].readPos != b.stages[s].readPos || a.stages[s].phase != b.stages[s].phase
            || a.stages[s].pendingFill != b.stages[s].pendingFill || a.stages[s].pendingPos != b.stages[s].pendingPos)
            return false;
    return true;
}

// Feeds count samples of each of the channels first .. first + channels - 1
// (all at the same point) through the chain in blocks of at most the block
// length; returns how many samples each channel got.
int pushBlocks (ResamplerState& state, int first, int channels, const float* const* input, int count, float* const* output)
{
    const float* in[kMaxPassChannels] {};
    float* out[kMaxPassChannels] {};
    int written = 0;

    for (int done = 0; done < count;)
    {
        const int n = std::min (count - done, state.blockLength);
        for (int c = 0; c < channels; ++c)
        {
            state.channels[(size_t) (first + c)].inputCount += n;
            in[c] = input[c] + done;
            out[c] = output[c] + written;
        }
        written += pushThrough (state, first, channels, in, n, out);
        done += n;
    }

    return written;
}
} // namespace

int process (ResamplerState& state, int channel, const float* input, int count, float* output)
{
    if (channel < 0 || channel >= state.numChannels || input == nullptr || output == nullptr || count <= 0)
        return 0;

    return pushBlocks (state, channel, 1, &input, count, &output);
}

int processChannels (ResamplerState& state, const float* const* input, int count, float* const* output)
{
    if (state.numChannels < 1 || input == nullptr || output == nullptr || count <= 0)
        return 0;
    for (int c = 0; c < state.numChannels; ++c)
        if (input[c] == nullptr || output[c] == nullptr)
            return 0;

    for (int c = 1; c < state.numChannels; ++c)
        if (! inStep (state, state.channels[0], state.channels[(size_t) c]))
            return -1;

    int written = 0;
    for (int first = 0; first < state.numChannels; first += kMaxPassChannels)
        written = pushBlocks (state, first, std::min (kMaxPassChannels, state.numChannels - first), input + first, count,
                              output + first);

    return written;
}

int flush (ResamplerState& state, int channel, float* output)
{
    if (channel < 0 || channel >= state.numChannels || output == nullptr)
        return -1;

    auto& ch = state.channels[(size_t) channel];
    int64_t up = 1, down = 1;
    for (int s = 0; s < state.description.numStages; ++s)
    {
        up *= state.description.stages[s].up;
        down *= state.description.stages[s].down;
    }

    const int64_t owed = ceilDiv (ch.inputCount * up, down) - ch.delivered;
    if (owed <= 0)
        return -1;

    // Silence drives the delayed output out; a chain with a long delay may need
    // several blocks of it before anything appears.
    for (int attempt = 0; attempt < state.flushBlocks; ++attempt)
    {
        const int64_t before = ch.delivered;
        const int n = pushThrough (state, channel, 1, nullptr, state.blockLength, &output);
        if (n > 0)
        {
            const int kept = (int) std::min<int64_t> (n, owed);
            ch.delivered = before + kept;
            return kept;
        }
    }

    return -1;
}

void release (ResamplerState& state)
{
    state.channels.clear();
    state.channels.shrink_to_fit();
    for (auto& memory : state.stageMemory)
        memory = {};
    for (auto& kernel : state.stageKernels)
        kernel = {};
    state.fftMemory = {};
    state.fftWork = nullptr;
    state.flushBlocks = 0;
    state.numChannels = 0;
    state.maxOutput = 0;
    state.description = {};
}
