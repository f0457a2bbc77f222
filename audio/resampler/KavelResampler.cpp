// The program's own sample-rate converter. Called by the track loader thread
// only; one state per track, channels processed one after the other.
#include "audio/resampler/KavelResampler.h"

#include "audio/resampler/ResamplerPrototypes.h"
#include "audio/SimdVectors.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <numeric>

namespace
{
constexpr int kStandardRates[] = { 44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000 };

// Above this many phases a stage keeps a grid of fractional positions instead
// of one row per phase (coprime rates give tens of thousands of phases).
constexpr int kMaxExactPhases = 4096;
constexpr int kInterpolationRows = 8192;

// Doubles after the last lane that a last partial vector of outputs may read.
constexpr int kLanePadding = 160;

// Vectors of outputs that share each vector of samples in laneRun, and the
// zeros around each lane's taps that this needs (for vectors of up to eight).
constexpr int kLaneRunVectors = 4;
constexpr int kLaneTapPadding = (kLaneRunVectors - 1) * 8;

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

bool hasAvx2AndFma()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
}

const DotProduct dotProduct = hasAvx2AndFma() ? dotAvx2 : dot;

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
ResamplerStage halvingStage (int position)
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
        add (halvingStage (position));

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
// Where tap j of every phase reads in the lanes, relative to the lane element
// of the phase's first sample. A phase's first sample always lies at the same
// position modulo down: output k + up has the phase of output k and starts
// down samples later, and the buffer drops whole multiples of down.
ResamplerState::StageTaps makeStageTaps (const ResamplerStage& stage, int firstPhase, int laneLength)
{
    ResamplerState::StageTaps taps;
    const int up = stage.up, down = stage.down, rowLength = stage.bank->rowLength;
    taps.laneLength = laneLength;
    taps.offsets.assign ((size_t) up * (size_t) rowLength, 0);

    int phase = firstPhase, position = 0;
    for (int s = 0; s < up; ++s)
    {
        const int residue = position % down;
        for (int j = 0; j < rowLength; ++j)
            taps.offsets[(size_t) phase * (size_t) rowLength + (size_t) j]
                = ((residue + j) % down) * laneLength + (residue + j) / down;

        phase -= down;
        if (phase < 0)
        {
            const int steps = (-phase + up - 1) / up;
            phase += steps * up;
            position += steps;
        }
    }

    // Both phases of a doubling stage in one pass (see pairRun), for either
    // phase the next output may have.
    if (up == 2 && down == 1)
        for (int first = 0; first < 2; ++first)
        {
            const int second = 1 - first;
            const int delta = first == 0 ? 1 : 0;   // the second output starts one sample later after phase 0
            const double* row0 = stage.bank->rows.data() + (size_t) first * (size_t) rowLength;
            const double* row1 = stage.bank->rows.data() + (size_t) second * (size_t) rowLength;
            auto& pairRow = taps.pairRows[first];
            pairRow.assign (2 * ((size_t) rowLength + 1), 0.0);
            for (int t = 0; t < rowLength; ++t)
            {
                pairRow[2 * (size_t) t] = row0[t];
                pairRow[2 * (size_t) (t + delta) + 1] = row1[t];
            }
        }

    // A halving stage (up 1, down 2) long enough that the zeros around its
    // taps cost little: the taps of each lane, by lane element.
    if (up == 1 && down == 2 && rowLength >= 8 * kLaneTapPadding)
    {
        const double* row = stage.bank->rows.data();
        for (int lane = 0; lane < 2; ++lane)
        {
            auto& laneTaps = taps.laneTaps[lane];
            taps.laneTapCount[lane] = (rowLength - lane + 1) / 2;
            laneTaps.assign ((size_t) (taps.laneTapCount[lane] + 2 * kLaneTapPadding), 0.0);
        }
        for (int j = 0; j < rowLength; ++j)
        {
            const int offset = taps.offsets[(size_t) j];
            const int lane = offset / laneLength, element = offset % laneLength;
            if (lane > 1 || element >= taps.laneTapCount[lane])
            {
                taps.laneTaps[0].clear();   // not the layout assumed: use the general kernel
                taps.laneTaps[1].clear();
                break;
            }
            taps.laneTaps[lane][(size_t) (kLaneTapPadding + element)] = row[j];
        }
    }

    return taps;
}
} // namespace

int initConverter (ResamplerState& state, const ResamplerDescription& description, int blockLength, int numChannels)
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

        int64_t block = blockLength;
        int prefix[kMaxResamplerStages] {};
        int phase[kMaxResamplerStages] {};
        int capacity[kMaxResamplerStages] {};
        int laneLength[kMaxResamplerStages] {};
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
            capacity[s] = (int) std::max<int64_t> (prefix[s], rowLength + stage.down / stage.up + 2) + (int) block + stage.down + 8;
            laneLength[s] = capacity[s] / stage.down + 2;
            if (! stage.bank->interpolated)
                state.stageTaps[s] = makeStageTaps (stage, phase[s], laneLength[s]);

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
        state.channels.resize ((size_t) numChannels);

        for (auto& channel : state.channels)
        {
            channel = {};
            channel.outputPosition = -delay;
            for (int s = 0; s < description.numStages; ++s)
            {
                auto& buffer = channel.stages[s];
                buffer.samples.assign ((size_t) capacity[s], 0.0);
                buffer.fill = prefix[s];
                buffer.readPos = 0;
                buffer.phase = phase[s];
                if (! description.stages[s].bank->interpolated)
                    buffer.lanes.assign ((size_t) laneLength[s] * (size_t) description.stages[s].down + kLanePadding, 0.0);
                buffer.phases.assign ((size_t) description.stages[s].up + 1, 0);
                buffer.starts.assign ((size_t) description.stages[s].up + 1, 0);
            }
            channel.output.assign ((size_t) block + 8, 0.0);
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
// The exact-phase stages compute the outputs that share a phase together: with
// up = L and down = M, output k + L uses the same row as output k and starts M
// input samples later. The input is split into M lanes (lane m holds samples
// m, m + M, m + 2M, ...), so that for every tap the outputs of one phase read
// consecutive doubles of one lane: a pass multiplies one broadcast tap into
// up to eight vectors of outputs at once and keeps no per-output sums to fold.
// Where each tap of a phase reads in the lanes is worked out once, at
// initialisation (the buffer only ever drops whole multiples of M samples, so
// every phase keeps its lane alignment).

// Sums of NV vectors of consecutive outputs of one phase. x points at the lane
// element of the first output's first sample; tap j reads at x + offsets[j].
template <typename V, int NV>
__attribute__ ((always_inline)) inline void phaseBlock (const double* row, const int* offsets, int taps, const double* x,
                                                        double* sums)
{
    constexpr int W = Simd::widthOf<V>;
    // With few vectors, even and odd taps go to separate sums so that enough
    // multiply-adds are in flight.
    constexpr int sets = NV >= 4 ? 1 : 2;
    V acc[sets][NV] {};
    int j = 0;

    for (; j + sets <= taps; j += sets)
        for (int t = 0; t < sets; ++t)
        {
            const double h = row[j + t];
            const double* p = x + offsets[j + t];
            for (int v = 0; v < NV; ++v)
                acc[t][v] += h * Simd::load<V> (p + v * W);
        }

    for (; j < taps; ++j)
    {
        const double h = row[j];
        const double* p = x + offsets[j];
        for (int v = 0; v < NV; ++v)
            acc[0][v] += h * Simd::load<V> (p + v * W);
    }

    for (int v = 0; v < NV; ++v)
    {
        V sum = acc[0][v];
        for (int t = 1; t < sets; ++t)
            sum += acc[t][v];
        Simd::store (sums + v * W, sum);
    }
}

// All outputs of one phase: count outputs, the next one `stride` further in out.
template <typename V>
__attribute__ ((always_inline)) inline void phaseRun (const double* row, const int* offsets, int taps, const double* x,
                                                      int count, double* out, int stride)
{
    constexpr int W = Simd::widthOf<V>;
    alignas (64) double sums[8 * W];
    int q = 0;

    auto hand = [&] (int n)
    {
        for (int i = 0; i < n; ++i)
            out[(size_t) (q + i) * (size_t) stride] = sums[i];
        q += n;
    };

    while (count - q >= 8 * W)
    {
        phaseBlock<V, 8> (row, offsets, taps, x + q, sums);
        hand (8 * W);
    }
    if (count - q > 2 * W)
    {
        phaseBlock<V, 4> (row, offsets, taps, x + q, sums);
        hand (std::min (4 * W, count - q));
    }
    while (count - q > 0)
    {
        // The lanes are padded, so a last partial vector reads past the samples
        // and its extra sums are dropped.
        phaseBlock<V, 2> (row, offsets, taps, x + q, sums);
        hand (std::min (2 * W, count - q));
    }
}

// A doubling stage (up 2, down 1) computes both phases in one pass: the outputs
// 2q and 2q + 1 read the same samples, the second one `delta` later, so every
// vector of samples loaded meets one tap of each phase. pairRow holds, for each
// of taps + 1 positions, the tap of the even and of the odd output (zero where
// a row does not reach). count outputs in all go to out.
template <typename V>
__attribute__ ((always_inline)) inline void pairRun (const double* pairRow, int length, const double* x, int count, double* out)
{
    constexpr int W = Simd::widthOf<V>;
    constexpr int NV = 4;
    alignas (64) double sums[2][NV * W];

    for (int q = 0; 2 * q < count; q += NV * W)
    {
        V even[NV] {}, odd[NV] {};
        for (int t = 0; t < length; ++t)
        {
            const double h0 = pairRow[2 * t], h1 = pairRow[2 * t + 1];
            const double* p = x + q + t;
            for (int v = 0; v < NV; ++v)
            {
                const V samples = Simd::loadOnce<V> (p + v * W);
                even[v] += h0 * samples;
                odd[v] += h1 * samples;
            }
        }

        for (int v = 0; v < NV; ++v)
        {
            Simd::store (sums[0] + v * W, even[v]);
            Simd::store (sums[1] + v * W, odd[v]);
        }

        const int n = std::min (2 * NV * W, count - 2 * q);
        for (int i = 0; i < n; ++i)
            out[2 * q + i] = sums[i & 1][i >> 1];
    }
}

using PairKernel = void (*) (const double*, int, const double*, int, double*);

__attribute__ ((target ("avx512f,fma"))) void pairRunAvx512 (const double* pairRow, int length, const double* x, int count, double* out)
{
    pairRun<Simd::Double8> (pairRow, length, x, count, out);
}

__attribute__ ((target ("avx2,fma"))) void pairRunAvx2 (const double* pairRow, int length, const double* x, int count, double* out)
{
    pairRun<Simd::Double4> (pairRow, length, x, count, out);
}

void pairRunSse2 (const double* pairRow, int length, const double* x, int count, double* out)
{
    pairRun<Simd::Double2> (pairRow, length, x, count, out);
}

const PairKernel pairKernel = Simd::getSimdLevel() == Simd::Level::avx512 ? pairRunAvx512
                            : Simd::getSimdLevel() == Simd::Level::avx2   ? pairRunAvx2
                                                                          : pairRunSse2;

// A long halving stage: the outputs read their samples from two lanes (even
// and odd input positions), each tap one element further along its lane than
// the one before. Every vector of samples loaded serves kLaneRunVectors
// vectors of outputs at once: lane element q + y is tap y of output q, tap
// y - W of output q + W, and so on; the taps lie between zeros, so that a
// sample out of an output's reach meets a zero and no loop needs a bound per
// vector. Two sums per vector keep eight chains of multiply-adds in flight.
template <typename V>
__attribute__ ((always_inline)) inline void laneRun (const double* const* laneTaps, const int* laneTapCount,
                                                     const double* const* lanes, int count, double* out)
{
    constexpr int W = Simd::widthOf<V>;
    constexpr int NV = kLaneRunVectors, pad = (NV - 1) * W;
    alignas (64) double sums[NV * W];

    for (int q = 0; q < count; q += NV * W)
    {
        V acc[2][NV] {};
        for (int lane = 0; lane < 2; ++lane)
        {
            const double* taps = laneTaps[lane] + kLaneTapPadding;
            const double* x = lanes[lane] + q;
            const int length = laneTapCount[lane] + pad;
            int y = 0;
            for (; y + 1 < length; y += 2)
            {
                const V x0 = Simd::load<V> (x + y), x1 = Simd::load<V> (x + y + 1);
                for (int v = 0; v < NV; ++v)
                {
                    acc[0][v] += taps[y - v * W] * x0;
                    acc[1][v] += taps[y + 1 - v * W] * x1;
                }
            }
            for (; y < length; ++y)
            {
                const V x0 = Simd::load<V> (x + y);
                for (int v = 0; v < NV; ++v)
                    acc[0][v] += taps[y - v * W] * x0;
            }
        }

        // The lanes are padded, so a last partial block reads past the samples
        // and its extra sums are dropped.
        for (int v = 0; v < NV; ++v)
            Simd::store (sums + v * W, acc[0][v] + acc[1][v]);
        const int n = std::min (NV * W, count - q);
        for (int i = 0; i < n; ++i)
            out[q + i] = sums[i];
    }
}

using LaneKernel = void (*) (const double* const*, const int*, const double* const*, int, double*);

__attribute__ ((target ("avx512f,fma"))) void laneRunAvx512 (const double* const* t, const int* n, const double* const* x, int count,
                                                             double* out)
{
    laneRun<Simd::Double8> (t, n, x, count, out);
}

__attribute__ ((target ("avx2,fma"))) void laneRunAvx2 (const double* const* t, const int* n, const double* const* x, int count,
                                                        double* out)
{
    laneRun<Simd::Double4> (t, n, x, count, out);
}

void laneRunSse2 (const double* const* t, const int* n, const double* const* x, int count, double* out)
{
    laneRun<Simd::Double2> (t, n, x, count, out);
}

const LaneKernel laneKernel = Simd::getSimdLevel() == Simd::Level::avx512 ? laneRunAvx512
                            : Simd::getSimdLevel() == Simd::Level::avx2   ? laneRunAvx2
                                                                          : laneRunSse2;

using PhaseKernel = void (*) (const double*, const int*, int, const double*, int, double*, int);

__attribute__ ((target ("avx512f,fma"))) void phaseRunAvx512 (const double* row, const int* offsets, int taps, const double* x,
                                                              int count, double* out, int stride)
{
    phaseRun<Simd::Double8> (row, offsets, taps, x, count, out, stride);
}

__attribute__ ((target ("avx2,fma"))) void phaseRunAvx2 (const double* row, const int* offsets, int taps, const double* x,
                                                         int count, double* out, int stride)
{
    phaseRun<Simd::Double4> (row, offsets, taps, x, count, out, stride);
}

void phaseRunSse2 (const double* row, const int* offsets, int taps, const double* x, int count, double* out, int stride)
{
    phaseRun<Simd::Double2> (row, offsets, taps, x, count, out, stride);
}

const PhaseKernel phaseKernel = Simd::getSimdLevel() == Simd::Level::avx512 ? phaseRunAvx512
                              : Simd::getSimdLevel() == Simd::Level::avx2   ? phaseRunAvx2
                                                                            : phaseRunSse2;

// Runs an exact-phase stage over what its buffer holds, writing up to `room`
// outputs; returns how many it wrote and leaves phase and read position after
// the last one.
int runExactStage (const ResamplerStage& stage, const ResamplerState::StageTaps& taps, ResamplerState::StageBuffer& in,
                   double* out, int room)
{
    const auto& bank = *stage.bank;
    const int rowLength = bank.rowLength;
    const int up = stage.up, down = stage.down;
    const int lastStart = in.fill - rowLength;   // last input position an output may start at
    if (room <= 0 || in.readPos > lastStart)
        return 0;

    // Phase and start of the first `up` outputs; output s + q up starts q down later.
    auto& phases = in.phases;
    auto& starts = in.starts;
    int phase = in.phase, position = in.readPos;
    int64_t available = 0;

    for (int s = 0; s <= up; ++s)
    {
        phases[(size_t) s] = phase;
        starts[(size_t) s] = position;
        if (s < up && position <= lastStart)
            available += (lastStart - position) / down + 1;

        phase -= down;
        if (phase < 0)
        {
            const int steps = (-phase + up - 1) / up;
            phase += steps * up;
            position += steps;
        }
    }

    const int produced = (int) std::min<int64_t> (available, room);

    // The lanes: sample i of the buffer is element i / down of lane i % down.
    // They keep what earlier runs copied (runStage moves them along with the
    // samples), so only the samples that arrived since are copied.
    const double* x = in.samples.data();
    double* lanes = in.lanes.data();
    const int laneLength = taps.laneLength;
    if (down == 1)
        std::memcpy (lanes + in.laneFill, x + in.laneFill, (size_t) (in.fill - in.laneFill) * sizeof (double));
    else
        for (int m = 0; m < down; ++m)
        {
            double* lane = lanes + (size_t) m * (size_t) laneLength;
            int pos = m;
            if (pos < in.laneFill)
                pos += ((in.laneFill - pos + down - 1) / down) * down;
            for (int i = pos / down; pos < in.fill; pos += down)
                lane[i++] = x[pos];
        }
    in.laneFill = in.fill;

    if (up == 2 && down == 1 && ! taps.pairRows[phases[0]].empty())
        pairKernel (taps.pairRows[phases[0]].data(), rowLength + 1, lanes + starts[0], produced, out);
    else if (! taps.laneTaps[0].empty())
    {
        const double* laneTaps[2] = { taps.laneTaps[0].data(), taps.laneTaps[1].data() };
        const double* laneStarts[2] = { lanes + starts[0] / down, lanes + laneLength + starts[0] / down };
        laneKernel (laneTaps, taps.laneTapCount, laneStarts, produced, out);
    }
    else
        for (int s = 0; s < up && s < produced; ++s)
    {
        const auto phaseRow = (size_t) phases[(size_t) s];
        phaseKernel (bank.rows.data() + phaseRow * (size_t) rowLength, taps.offsets.data() + phaseRow * (size_t) rowLength,
                     rowLength, lanes + starts[(size_t) s] / down, (produced - s + up - 1) / up, out + s, up);
    }

    const int s = produced % up;
    in.phase = phases[(size_t) s];
    in.readPos = starts[(size_t) s] + (produced / up) * down;
    return produced;
}

// Runs an interpolated stage one output at a time.
int runInterpolatedStage (const ResamplerStage& stage, ResamplerState::StageBuffer& in, double* out, int room)
{
    const auto& bank = *stage.bank;
    const int rowLength = bank.rowLength;
    const int up = stage.up, down = stage.down;
    const double* rows = bank.rows.data();
    const double* x = in.samples.data();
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

// Runs one stage over what its buffer holds, appending to `out` up to `room`.
int runStage (const ResamplerStage& stage, const ResamplerState::StageTaps& taps, ResamplerState::StageBuffer& in,
              double* out, int room)
{
    const int produced = stage.bank->interpolated ? runInterpolatedStage (stage, in, out, room)
                                                  : runExactStage (stage, taps, in, out, room);

    // Drop what is used, for the exact-phase stages a whole number of down
    // factors at a time so that the lanes keep their alignment; a read position past the data (fast
    // decimation) carries over as skipped input.
    const int used = std::min (in.readPos, in.fill);
    const int drop = stage.bank->interpolated ? used : used - used % stage.down;
    if (drop > 0)
    {
        const int keep = in.fill - drop;
        if (keep > 0)
            std::memmove (in.samples.data(), in.samples.data() + drop, (size_t) keep * sizeof (double));

        // The lanes move by whole elements: sample i + drop was element
        // (i + drop) / down of lane i % down.
        if (! stage.bank->interpolated)
        {
            const int down = stage.down, laneLength = taps.laneLength;
            const int kept = std::max (0, in.laneFill - drop);
            for (int m = 0; m < down && kept > 0; ++m)
            {
                double* lane = in.lanes.data() + (size_t) m * (size_t) laneLength;
                const int elements = (kept - m + down - 1) / down;
                if (elements > 0)
                    std::memmove (lane, lane + drop / down, (size_t) elements * sizeof (double));
            }
            in.laneFill = kept;
        }

        in.readPos -= drop;
        in.fill = keep;
    }

    return produced;
}

// Appends n samples (null: zeros) to the first stage, runs the chain and hands
// out the finished samples after the start-up delay.
int pushThrough (ResamplerState& state, ResamplerState::Channel& channel, const float* input, int n, float* output)
{
    auto& first = channel.stages[0];
    if (first.fill + n > (int) first.samples.size())
        return 0;   // cannot happen for blocks of at most blockLength

    double* dest = first.samples.data() + first.fill;
    if (input != nullptr)
        for (int i = 0; i < n; ++i)
            dest[i] = (double) input[i];
    else
        std::fill (dest, dest + n, 0.0);
    first.fill += n;

    const int numStages = state.description.numStages;
    for (int s = 0; s < numStages; ++s)
    {
        const auto& stage = state.description.stages[s];
        if (s + 1 < numStages)
        {
            auto& next = channel.stages[s + 1];
            const int room = (int) next.samples.size() - next.fill;
            next.fill += runStage (stage, state.stageTaps[s], channel.stages[s], next.samples.data() + next.fill, room);
        }
        else
        {
            const int room = (int) channel.output.size() - channel.outputFill;
            channel.outputFill += runStage (stage, state.stageTaps[s], channel.stages[s], channel.output.data() + channel.outputFill, room);
        }
    }

    const int available = channel.outputFill;
    const int skip = (int) std::clamp<int64_t> (-channel.outputPosition, 0, available);
    for (int i = skip; i < available; ++i)
        output[i - skip] = (float) channel.output[(size_t) i];

    channel.outputPosition += available;
    channel.outputFill = 0;
    channel.delivered += available - skip;
    return available - skip;
}
} // namespace

int process (ResamplerState& state, int channel, const float* input, int count, float* output)
{
    if (channel < 0 || channel >= state.numChannels || input == nullptr || output == nullptr || count <= 0)
        return 0;

    auto& ch = state.channels[(size_t) channel];
    int written = 0;

    while (count > 0)
    {
        const int n = std::min (count, state.blockLength);
        ch.inputCount += n;
        written += pushThrough (state, ch, input, n, output + written);
        input += n;
        count -= n;
    }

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
    for (int attempt = 0; attempt < 1024; ++attempt)
    {
        const int64_t before = ch.delivered;
        const int n = pushThrough (state, ch, nullptr, state.blockLength, output);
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
    for (auto& taps : state.stageTaps)
        taps = {};
    state.numChannels = 0;
    state.maxOutput = 0;
    state.description = {};
}
