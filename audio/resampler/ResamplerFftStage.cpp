// Fast convolution for the converter's long stages: doubling and halving
// (below), and any other ratio with few phases (at polyphaseBatch).
//
// Halving (L = 1, M = 2, full prototype h of 2 len + 1 taps times the gain):
// output k is sum over m of h[m] x[2k + m], which splits by the parity of m
// into an even branch (h[2j] against x[2(k + j)]) and an odd one (h[2j + 1]
// against x[2(k + j) + 1]). A frame packs the input's even samples into the
// real and the odd ones into the imaginary part of one complex sequence of
// `size` points; one forward transform gives both branches' spectra, which
// meet the branches' filters and add up to the (real) output's spectrum, and
// an inverse transform of half the size, over the output's even and odd
// samples packed the same way, gives the output. The last outputs of a frame,
// whose branch sums would run past its end and wrap round to its start, are
// left to the next frame, which starts where this frame's good outputs end.
//
// Doubling (L = 2, M = 1): outputs 2r and 2r + 1 are the even branch
// (h[2j] against x[r + j]) and the odd one (h[2j + 1] against x[r + 1 + j]).
// A frame of `size` input samples goes through a forward transform of half the
// size (even and odd samples packed as above), its spectrum is unpacked to the
// whole frame's and multiplied by the even branch's filter plus i times the odd
// one's, and one inverse transform gives the even outputs in the real and the
// odd ones in the imaginary part: interleaved, the outputs in order.
//
// The transforms run one frame per vector lane, so that no butterfly needs
// lanes to trade places: the forward one by decimation in frequency (natural
// order in, bit-reversed out), the inverse one by decimation in time (the
// reverse), so that no pass reorders the data; the spectra are read and written
// in bit-reversed order through index tables.
#include "audio/resampler/ResamplerFftStage.h"

#include "audio/resampler/KavelResampler.h"

#include <cmath>
#include <complex>
#include <cstring>

namespace
{
// Transform points per frame: a frame's good outputs are its size less the
// branch filters' length, and the work per output is about flat from 1024 on.
constexpr int kFftFrameSize = 1024;

// Whether a power of two is one of four (its bit at an even place).
constexpr bool isPowerOfFour (int powerOfTwo)
{
    return (powerOfTwo & 0x55555555) != 0;
}

// A power of four: the halving batch does the forward transform's last pass,
// over four points, and the inverse's first, over pairs, in its spectrum step.
static_assert ((kFftFrameSize & (kFftFrameSize - 1)) == 0 && isPowerOfFour (kFftFrameSize));

// Outputs per frame come in multiples of this, so that each frame's outputs
// start a whole vector of the widest width after the batch's first.
constexpr int kWholeLanes = 8;

// Stages whose branch filters are at least this long take the transforms.
constexpr int kMinFftBranchTaps = 100;

// Halving stages on vectors of four lanes or fewer take them from this many
// taps a branch on: the second halving's filter (61 taps) costs 75
// multiply-adds an output in groups of two vectors, and its conversions of
// 176.4 and 192 kHz sources take 5 to 11% less time on AVX2 and 8 to 18% less
// on SSE2 by transforms; on AVX-512 the direct form is as fast, and doubling
// by transforms is slower on every width.
constexpr int kMinFftHalvingBranchTaps = 30;

// Other ratios: branches of at least this many taps, at most this many
// branches (a branch per output phase and input subband), transforms of this
// many points per branch at least and at most.
constexpr int kMinPolyphaseBranchTaps = 16;
constexpr int kMaxPolyphaseBranches = 64;
constexpr int kMinPolyphaseFrameSize = 64;
constexpr int kMaxPolyphaseFrameSize = 1024;

template <typename V>
struct ComplexLanes
{
    V re, im;
};

// Each element is loaded once into registers: folded into the operations
// instead, the same vectors would be loaded again for the sum and for the
// difference, and the loads are what limits the passes.
template <typename V>
__attribute__ ((always_inline)) inline ComplexLanes<V> loadElement (const double* data, int index)
{
    constexpr int W = Simd::widthOf<V>;
    const double* p = data + (size_t) index * (2 * W);
    return { Simd::loadOnce<V> (p), Simd::loadOnce<V> (p + W) };
}

template <typename V>
__attribute__ ((always_inline)) inline void storeElement (double* data, int index, ComplexLanes<V> value)
{
    constexpr int W = Simd::widthOf<V>;
    double* p = data + (size_t) index * (2 * W);
    Simd::store (p, value.re);
    Simd::store (p + W, value.im);
}

// Elements of the transforms whose passes run on one block at a time once the
// blocks fit the first-level cache (with room for the twiddles).
constexpr int kCacheBytes = 16384;

template <typename V>
constexpr int blockElements()
{
    return kCacheBytes / (int) (2 * sizeof (V));
}

// Twiddles: tw[2 t] + i tw[2 t + 1] = e^(-2 pi i t / base) for t < base; a
// pass over sub-transforms of len points reads every (base / len)-th.
template <typename V>
__attribute__ ((always_inline)) inline ComplexLanes<V> twiddled (ComplexLanes<V> z, const double* tw, int t, bool conjugate)
{
    // The sign of the conjugate's imaginary part goes into the arithmetic, not
    // into the twiddle: a negated twiddle costs a load, a sign flip and a
    // broadcast from a register where the product reads it straight from memory.
    const double wr = tw[2 * t], wi = tw[2 * t + 1];
    if (conjugate)
        return { z.re * wr + z.im * wi, z.im * wr - z.re * wi };
    return { z.re * wr - z.im * wi, z.re * wi + z.im * wr };
}

// One forward pass of radix 4 over the sub-transforms of `len` points in
// data[0 .. count): the two radix-2 passes of spans len / 2 and len / 4 of
// decimation in frequency, fused. Over four points the twiddles are all one:
// such passes leave out the multiplies (rotate false). The elements come from
// source (i), data's own by default.
template <typename V, bool rotate = true, typename Source>
__attribute__ ((always_inline)) inline void forwardRadix4 (double* data, int count, int len, const double* tw, int base, Source source)
{
    const int q = len / 4, step = base / len;
    for (int start = 0; start < count; start += len)
        for (int j = 0; j < q; ++j)
        {
            const auto a0 = source (start + j), a1 = source (start + j + q);
            const auto a2 = source (start + j + 2 * q), a3 = source (start + j + 3 * q);
            const V s02r = a0.re + a2.re, s02i = a0.im + a2.im, d02r = a0.re - a2.re, d02i = a0.im - a2.im;
            const V s13r = a1.re + a3.re, s13i = a1.im + a3.im, d13r = a1.re - a3.re, d13i = a1.im - a3.im;
            const int t = j * step;
            storeElement<V> (data, start + j, { s02r + s13r, s02i + s13i });
            // (d02 - i d13) and (d02 + i d13)
            const ComplexLanes<V> b1 { s02r - s13r, s02i - s13i }, b2 { d02r + d13i, d02i - d13r }, b3 { d02r - d13i, d02i + d13r };
            storeElement<V> (data, start + j + q, rotate ? twiddled<V> (b1, tw, 2 * t, false) : b1);
            storeElement<V> (data, start + j + 2 * q, rotate ? twiddled<V> (b2, tw, t, false) : b2);
            storeElement<V> (data, start + j + 3 * q, rotate ? twiddled<V> (b3, tw, 3 * t, false) : b3);
        }
}

template <typename V, bool rotate = true>
__attribute__ ((always_inline)) inline void forwardRadix4 (double* data, int count, int len, const double* tw, int base)
{
    forwardRadix4<V, rotate> (data, count, len, tw, base, [data] (int i) __attribute__ ((always_inline)) { return loadElement<V> (data, i); });
}

// The last forward pass where the points are an odd power of two: radix 2 on
// pairs, no twiddles.
template <typename V>
__attribute__ ((always_inline)) inline void radix2Pairs (double* data, int count)
{
    for (int i = 0; i < count; i += 2)
    {
        const auto a = loadElement<V> (data, i), b = loadElement<V> (data, i + 1);
        storeElement<V> (data, i, { a.re + b.re, a.im + b.im });
        storeElement<V> (data, i + 1, { a.re - b.re, a.im - b.im });
    }
}

// One inverse pass of radix 4 (e^+): the two radix-2 passes of spans len / 4
// and len / 2 of decimation in time, fused; over four points without the
// multiplies. The results go to sink (i, element), data's own place by default.
template <typename V, bool rotate = true, typename Sink>
__attribute__ ((always_inline)) inline void inverseRadix4 (double* data, int count, int len, const double* tw, int base, Sink sink)
{
    const int q = len / 4, step = base / len;
    for (int start = 0; start < count; start += len)
        for (int j = 0; j < q; ++j)
        {
            const int t = j * step;
            const auto a0 = loadElement<V> (data, start + j);
            auto t1 = loadElement<V> (data, start + j + q), t2 = loadElement<V> (data, start + j + 2 * q);
            auto t3 = loadElement<V> (data, start + j + 3 * q);
            if (rotate)
            {
                t1 = twiddled<V> (t1, tw, 2 * t, true);
                t2 = twiddled<V> (t2, tw, t, true);
                t3 = twiddled<V> (t3, tw, 3 * t, true);
            }
            const V b0r = a0.re + t1.re, b0i = a0.im + t1.im, b1r = a0.re - t1.re, b1i = a0.im - t1.im;
            const V s23r = t2.re + t3.re, s23i = t2.im + t3.im, d23r = t2.re - t3.re, d23i = t2.im - t3.im;
            sink (start + j, ComplexLanes<V> { b0r + s23r, b0i + s23i });
            sink (start + j + 2 * q, ComplexLanes<V> { b0r - s23r, b0i - s23i });
            // b1 +- i d23
            sink (start + j + q, ComplexLanes<V> { b1r - d23i, b1i + d23r });
            sink (start + j + 3 * q, ComplexLanes<V> { b1r + d23i, b1i - d23r });
        }
}

template <typename V, bool rotate = true>
__attribute__ ((always_inline)) inline void inverseRadix4 (double* data, int count, int len, const double* tw, int base)
{
    inverseRadix4<V, rotate> (data, count, len, tw, base, [data] (int i, ComplexLanes<V> z) __attribute__ ((always_inline)) { storeElement<V> (data, i, z); });
}

// Decimation in frequency, forward (e^-), natural order in, bit-reversed out,
// from the passes over sub-transforms of `len` points on: passes over the
// whole transform while its blocks are larger than the cache, then every pass
// of one block before the next block. lastPass false leaves out the last pass
// over four points (points a power of four) for the caller to do on the way
// to the spectrum (see fourPointSums).
template <typename V, bool lastPass = true>
__attribute__ ((always_inline)) inline void forwardPasses (double* data, int n, int len, const double* tw, int base)
{
    for (; len > blockElements<V>() && len >= 4; len /= 4)
        forwardRadix4<V> (data, n, len, tw, base);

    for (int block = 0; block < n; block += len)
    {
        double* d = data + (size_t) block * (2 * Simd::widthOf<V>);
        int l = len;
        for (; l > 4; l /= 4)
            forwardRadix4<V> (d, len, l, tw, base);
        if (l == 4 && lastPass)
            forwardRadix4<V, false> (d, len, l, tw, base);
        else if (l == 2)
            radix2Pairs<V> (d, len);
    }
}

template <typename V>
__attribute__ ((always_inline)) inline void forwardTransform (double* data, int n, const double* tw, int base)
{
    forwardPasses<V> (data, n, n, tw, base);
}

// The same, the first pass reading its elements from source (i).
template <typename V, bool lastPass = true, typename Source>
__attribute__ ((always_inline)) inline void forwardTransform (double* data, int n, const double* tw, int base, Source source)
{
    forwardRadix4<V> (data, n, n, tw, base, source);
    forwardPasses<V, lastPass> (data, n, n / 4, tw, base);
}

// The forward transform's last pass over the four points from element e on,
// left out by forwardPasses<V, false>: outputs 0 and 1 (the sums), or 2 and 3
// (the differences), the ones at e and e + 1, or e + 2 and e + 3, of the full
// transform. The same arithmetic as forwardRadix4's without twiddles.
template <typename V>
__attribute__ ((always_inline)) inline void fourPointSums (const double* data, int e, ComplexLanes<V>& z0, ComplexLanes<V>& z1)
{
    const auto a0 = loadElement<V> (data, e), a1 = loadElement<V> (data, e + 1);
    const auto a2 = loadElement<V> (data, e + 2), a3 = loadElement<V> (data, e + 3);
    const V s02r = a0.re + a2.re, s02i = a0.im + a2.im, s13r = a1.re + a3.re, s13i = a1.im + a3.im;
    z0 = { s02r + s13r, s02i + s13i };
    z1 = { s02r - s13r, s02i - s13i };
}

template <typename V>
__attribute__ ((always_inline)) inline void fourPointDifferences (const double* data, int e, ComplexLanes<V>& z2, ComplexLanes<V>& z3)
{
    const auto a0 = loadElement<V> (data, e), a1 = loadElement<V> (data, e + 1);
    const auto a2 = loadElement<V> (data, e + 2), a3 = loadElement<V> (data, e + 3);
    const V d02r = a0.re - a2.re, d02i = a0.im - a2.im, d13r = a1.re - a3.re, d13i = a1.im - a3.im;
    z2 = { d02r + d13i, d02i - d13r };
    z3 = { d02r - d13i, d02i + d13r };
}

// Decimation in time, inverse (e^+, not normalised), bit-reversed order in,
// natural out: the forward transform's passes in reverse, all but the
// `outermost` last ones; pairsPass false leaves out the first pass, over pairs,
// where the points are an odd power of two (the caller has done it).
template <typename V, bool pairsPass = true>
__attribute__ ((always_inline)) inline void inversePasses (double* data, int n, const double* tw, int base, int outermost)
{
    // The sizes of the forward passes, largest first.
    int lens[32], passes = 0;
    for (int len = n; len >= 4; len /= 4)
        lens[passes++] = len;
    const bool pairs = (n > 1) && ! isPowerOfFour (n);   // an odd power of two

    // Passes of blocks that fit the cache first, block by block.
    int firstLarge = outermost;
    while (firstLarge < passes && lens[firstLarge] > blockElements<V>())
        ++firstLarge;
    const int block = firstLarge < passes ? lens[firstLarge] : (pairs ? 2 : 1);

    for (int b = 0; b < n; b += block)
    {
        double* d = data + (size_t) b * (2 * Simd::widthOf<V>);
        if (pairs && pairsPass)
            radix2Pairs<V> (d, block);
        for (int p = passes - 1; p >= firstLarge; --p)
        {
            if (lens[p] == 4)
                inverseRadix4<V, false> (d, block, lens[p], tw, base);
            else
                inverseRadix4<V> (d, block, lens[p], tw, base);
        }
    }

    for (int p = firstLarge - 1; p >= outermost; --p)
        inverseRadix4<V> (data, n, lens[p], tw, base);
}

template <typename V>
__attribute__ ((always_inline)) inline void inverseTransform (double* data, int n, const double* tw, int base)
{
    inversePasses<V> (data, n, tw, base, 0);
}

// The same, the last pass handing its results to sink (i, element).
template <typename V, bool pairsPass = true, typename Sink>
__attribute__ ((always_inline)) inline void inverseTransform (double* data, int n, const double* tw, int base, Sink sink)
{
    inversePasses<V, pairsPass> (data, n, tw, base, 1);
    inverseRadix4<V> (data, n, n, tw, base, sink);
}

// Complex lanes times a complex constant, and their conjugate times one.
template <typename V>
__attribute__ ((always_inline)) inline ComplexLanes<V> times (ComplexLanes<V> z, const double* c)
{
    return { z.re * c[0] - z.im * c[1], z.re * c[1] + z.im * c[0] };
}

template <typename V>
__attribute__ ((always_inline)) inline ComplexLanes<V> conjugateTimes (ComplexLanes<V> z, const double* c)
{
    return { z.re * c[0] + z.im * c[1], z.re * c[1] - z.im * c[0] };
}

// Element e of frame f (samples 2 e and 2 e + 1: real, imaginary) in lane f:
// the sample pairs of the even frames in one vector, of the odd ones in
// another, their lanes then paired.
template <typename V>
__attribute__ ((always_inline)) inline ComplexLanes<V> gatherElement (const double* x, size_t frameAdvance, int e)
{
    const V even = Simd::loadPairs<V> (x + 2 * (size_t) e, 2 * frameAdvance);
    const V odd = Simd::loadPairs<V> (x + frameAdvance + 2 * (size_t) e, 2 * frameAdvance);
    return { Simd::pairLanes<0> (even, odd), Simd::pairLanes<1> (even, odd) };
}

// The reverse: outputs 2 e and 2 e + 1 of frame f from lane f of element e.
template <typename V>
__attribute__ ((always_inline)) inline void scatterElement (double* out, size_t frameOutputs, int e, ComplexLanes<V> z)
{
    Simd::storePairs (out + 2 * (size_t) e, 2 * frameOutputs, Simd::pairLanes<0> (z.re, z.im));
    Simd::storePairs (out + frameOutputs + 2 * (size_t) e, 2 * frameOutputs, Simd::pairLanes<1> (z.re, z.im));
}

// A batch's frames as the first forward pass's source (element e of every
// frame, frame f in lane f) and the last inverse pass's sink (the frames'
// outputs 2 e and 2 e + 1, those of the good elements only): the frames are
// gathered and scattered on the way through, not in passes of their own.
template <typename V>
struct BatchFrames
{
    const double* x;
    double* out;
    size_t frameAdvance, frameOutputs;
    int elements;

    BatchFrames (const ResamplerFftPlan& plan, const double* input, double* output)
        : x (input), out (output), frameAdvance ((size_t) plan.frameAdvance), frameOutputs ((size_t) plan.frameOutputs),
          elements (plan.frameOutputs / 2)
    {
    }

    ComplexLanes<V> operator() (int e) const { return gatherElement<V> (x, frameAdvance, e); }

    void operator() (int e, ComplexLanes<V> z) const
    {
        if (e < elements)
            scatterElement<V> (out, frameOutputs, e, z);
    }
};

// A real signal's spectrum Y over n points packed for the inverse transform
// of n / 2 points that gives its even samples in the real and its odd ones in
// the imaginary part: W[k] = (Y[k] + conj Y[n/2 - k]) + i e^(2 pi i k / n)
// (Y[k] - conj Y[n/2 - k]), twice the packed spectrum; packBins stores it at
// k's bit-reversed place.
template <typename V>
__attribute__ ((always_inline)) inline ComplexLanes<V> packedBin (const double* tw, int k, ComplexLanes<V> y, ComplexLanes<V> ym)
{
    const V sr = y.re + ym.re, si = y.im - ym.im;
    const V dr = y.re - ym.re, di = y.im + ym.im;
    // The table holds wr and -wi.
    const double wr = tw[2 * k], minusWi = tw[2 * k + 1];
    // i (wr + i wi) (dr + i di) = -(wr di + wi dr) + i (wr dr - wi di)
    return { sr - (di * wr - dr * minusWi), si + (dr * wr + di * minusWi) };
}

template <typename V>
__attribute__ ((always_inline)) inline void packBins (double* packed, const int* revHalf, const double* tw, int k, ComplexLanes<V> y,
                                                      ComplexLanes<V> ym)
{
    storeElement<V> (packed, revHalf[k], packedBin (tw, k, y, ym));
}

// Halving: spectrum holds, for k <= size / 2, a[k] and b[k] (two complex
// numbers each) such that the output's spectrum over the size is
// Y[k] = a[k] Z[k] + b[k] conj(Z[-k]), already scaled for the inverse.
template <typename V>
__attribute__ ((always_inline)) inline void halvingBatch (const ResamplerFftPlan& plan, const double* x, double* out, double* work)
{
    constexpr int W = Simd::widthOf<V>;
    const int n = plan.size, half = n / 2;
    double* frame = work;                              // n elements
    double* packed = work + (size_t) n * (2 * W);      // half elements
    const int* rev = plan.reversed.data();
    const int* revHalf = plan.reversedHalf.data();
    const double* ab = plan.spectrum.data();
    const double* tw = plan.twiddles.data();

    const BatchFrames<V> frames { plan, x, out };
    forwardTransform<V, false> (frame, n, tw, n, frames);

    // The last forward pass, over four points at a time, goes straight into
    // the spectrum instead of back to memory, and the spectrum straight into
    // the inverse transform's first pass, over pairs: the four points from
    // element rev[b] on (b < n / 4) are Z[b], Z[b + half], Z[b + n / 4] and
    // Z[b + 3 n / 4], so the sums of b's and the differences of n / 4 - b's
    // make the Z that bins k = b and half - k take; the pair at element
    // revHalf[c] (c < n / 4) holds bins c and c + n / 4.
    auto outputSpectrum = [&] (int k, ComplexLanes<V> z, ComplexLanes<V> zm) __attribute__ ((always_inline)) {
        const auto p = times (z, ab + 4 * k);
        const auto q = conjugateTimes (zm, ab + 4 * k + 2);
        return ComplexLanes<V> { p.re + q.re, p.im + q.im };
    };
    const int quarter = n / 4;
    auto pairOut = [packed] (int e, ComplexLanes<V> a, ComplexLanes<V> b) __attribute__ ((always_inline)) {
        storeElement<V> (packed, e, { a.re + b.re, a.im + b.im });
        storeElement<V> (packed, e + 1, { a.re - b.re, a.im - b.im });
    };
    // Bins k and half - k, 0 < k < quarter: from Z[k], Z[half + k] and Z[half - k], Z[n - k].
    auto binPair = [&] (int k, ComplexLanes<V>& w, ComplexLanes<V>& wm) __attribute__ ((always_inline)) {
        ComplexLanes<V> zk, zHalfPlus, zHalfMinus, zMinus;
        fourPointSums<V> (frame, rev[k], zk, zHalfPlus);
        fourPointDifferences<V> (frame, rev[quarter - k], zHalfMinus, zMinus);
        const auto y = outputSpectrum (k, zk, zMinus), ym = outputSpectrum (half - k, zHalfMinus, zHalfPlus);
        w = packedBin (tw, k, y, ym);
        wm = packedBin (tw, half - k, ym, y);
    };
    {
        // Z[0], Z[half] and Z[quarter], Z[3 quarter]: bins 0 and quarter.
        ComplexLanes<V> z0, zHalf, zQuarter, z3Quarter;
        fourPointSums<V> (frame, rev[0], z0, zHalf);
        fourPointDifferences<V> (frame, rev[0], zQuarter, z3Quarter);
        const auto y = outputSpectrum (quarter, zQuarter, z3Quarter);
        pairOut (revHalf[0], packedBin (tw, 0, outputSpectrum (0, z0, z0), outputSpectrum (half, zHalf, zHalf)),
                 packedBin (tw, quarter, y, y));
    }
    for (int k = 1; 2 * k <= quarter; ++k)
    {
        // Bins k, half - k, quarter - k and quarter + k: the pairs at c = k
        // and c = quarter - k (one pair when they meet).
        ComplexLanes<V> wk, wHalfMinus;
        binPair (k, wk, wHalfMinus);
        if (2 * k == quarter)
        {
            pairOut (revHalf[k], wk, wHalfMinus);
            continue;
        }
        ComplexLanes<V> wQuarterMinus, wQuarterPlus;
        binPair (quarter - k, wQuarterMinus, wQuarterPlus);
        pairOut (revHalf[k], wk, wQuarterPlus);
        pairOut (revHalf[quarter - k], wQuarterMinus, wHalfMinus);
    }

    inverseTransform<V, false> (packed, half, tw, n, frames);
}

// Doubling: spectrum holds g[k], k < size, the even branch's filter plus i
// times the odd one's, scaled for the unpacking and the inverse.
template <typename V>
__attribute__ ((always_inline)) inline void doublingBatch (const ResamplerFftPlan& plan, const double* x, double* out, double* work)
{
    constexpr int W = Simd::widthOf<V>;
    const int n = plan.size, half = n / 2;
    double* packed = work;                              // half elements
    double* frame = work + (size_t) half * (2 * W);     // n elements
    const int* rev = plan.reversed.data();
    const int* revHalf = plan.reversedHalf.data();
    const double* g = plan.spectrum.data();
    const double* tw = plan.twiddles.data();

    const BatchFrames<V> frames { plan, x, out };
    forwardTransform<V> (packed, half, tw, n, frames);

    for (int k = 0; k < half; ++k)
    {
        // The frame's spectrum, twice over: X[k] and X[k + half] are
        // s +- (-i) e^(-2 pi i k / n) d with s = Z[k] + conj Z[-k], d = Z[k] - conj Z[-k].
        const auto z = loadElement<V> (packed, revHalf[k]);
        const auto zm = loadElement<V> (packed, revHalf[(half - k) & (half - 1)]);
        const V sr = z.re + zm.re, si = z.im - zm.im;
        const V dr = z.re - zm.re, di = z.im + zm.im;
        const double wr = tw[2 * k], wi = tw[2 * k + 1];
        // -i (wr + i wi) (dr + i di) = (wr di + wi dr) - i (wr dr - wi di)
        const V tr = dr * wi + di * wr, ti = di * wi - dr * wr;
        storeElement<V> (frame, rev[k], times (ComplexLanes<V> { sr + tr, si + ti }, g + 2 * k));
        storeElement<V> (frame, rev[k + half], times (ComplexLanes<V> { sr - tr, si - ti }, g + 2 * (k + half)));
    }

    inverseTransform<V> (frame, n, tw, n, frames);
}

// Output phases b .. b + B - 1 of one bin: each the sum over the subbands r
// of the subband's bin x + i y times the branch's c + i d, by three
// multiplies per product where four would do: c (x + y) - (c + d) y + i (c (x
// + y) + (d - c) x). bins holds x and y of each subband in turn (x + y is
// added here, where the adders have room, instead of stored with them), g the
// branches' c, d - c and c + d by phase, then subband.
template <typename V, int B>
__attribute__ ((always_inline)) inline void phaseSums (const double* bins, const double* g, int down, ComplexLanes<V>* y)
{
    constexpr int W = Simd::widthOf<V>;
    const size_t phaseStride = (size_t) down * 3;
    V common[B], re[B], im[B];
    {
        const V x = Simd::loadOnce<V> (bins), v = Simd::loadOnce<V> (bins + W), sum = x + v;
        for (int i = 0; i < B; ++i)
        {
            const double* c = g + (size_t) i * phaseStride;
            common[i] = sum * c[0];
            im[i] = x * c[1];
            re[i] = v * c[2];
        }
    }
    for (int r = 1; r < down; ++r)
    {
        const double* b = bins + (size_t) r * (2 * W);
        const V x = Simd::loadOnce<V> (b), v = Simd::loadOnce<V> (b + W), sum = x + v;
        for (int i = 0; i < B; ++i)
        {
            const double* c = g + (size_t) i * phaseStride + (size_t) r * 3;
            common[i] += sum * c[0];
            im[i] += x * c[1];
            re[i] += v * c[2];
        }
    }
    for (int i = 0; i < B; ++i)
        y[i] = { common[i] - re[i], common[i] + im[i] };
}

// Every output phase of one bin, four at a time, then three (as many sums as
// the registers hold: twelve accumulators and a subband's three bins; each bin
// loaded serves more sums, 7 and 8 phases as 4 + 3 and 4 + 4 instead of 3 +
// 3 + 1 and 3 + 3 + 2).
template <typename V>
__attribute__ ((always_inline)) inline void allPhaseSums (const double* bins, const double* g, int up, int down, ComplexLanes<V>* y)
{
    const size_t phaseStride = (size_t) down * 3;
    int b = 0;
    for (; b + 4 <= up; b += 4)
        phaseSums<V, 4> (bins, g + (size_t) b * phaseStride, down, y + b);
    for (; b + 3 <= up; b += 3)
        phaseSums<V, 3> (bins, g + (size_t) b * phaseStride, down, y + b);
    if (up - b == 2)
        phaseSums<V, 2> (bins, g + (size_t) b * phaseStride, down, y + b);
    else if (up - b == 1)
        phaseSums<V, 1> (bins, g + (size_t) b * phaseStride, down, y + b);
}

// Any L/M: output k = L a + b sums, over the input's M subbands x_r[n] =
// x[M n + r], the branch (b, r) against x_r from a on. Each subband's frame of
// `size` samples goes through a forward transform of half the size (even
// samples real, odd imaginary), unpacked to its spectrum X_r; each output
// phase b's spectrum is the sum over r of its branches' spectra times X_r,
// packed again for an inverse transform of half the size. Bins k and
// size / 2 - k are unpacked and packed from the same two transform points, so
// they go together. spectrum: g[k][b][r], k <= size / 2, scaled for both, as
// the three numbers phaseSums takes.
template <typename V>
__attribute__ ((always_inline)) inline void polyphaseBatch (const ResamplerFftPlan& plan, const double* x, double* out, double* work)
{
    constexpr int W = Simd::widthOf<V>;
    constexpr size_t E = 2 * W;   // doubles per element
    const int n = plan.size, half = n / 2, up = plan.up, down = plan.down;
    double* subbands = work;                                           // down transforms of half elements
    double* bins = subbands + (size_t) down * (size_t) half * E;        // x, y of X_r at k, then at half - k, for up to four k
    double* phases = bins + (size_t) (8 * down) * E;                    // up transforms of half elements
    const int* revHalf = plan.reversedHalf.data();
    const double* g = plan.spectrum.data();
    const double* tw = plan.twiddles.data();

    // Sample j of a frame is subband r's sample 2m (real) or 2m + 1 (imaginary).
    const int frameInput = down * n;
    const size_t subbandStride = (size_t) half * E;
    double* to = subbands;   // where sample j goes: subband r, element m, part
    const size_t frameAdvance = (size_t) plan.frameAdvance;
    for (int j = 0, r = 0; j < frameInput; j += 2)
    {
        // Samples j and j + 1 of every frame, lane f from frame f.
        const V even = Simd::loadPairs<V> (x + (size_t) j, 2 * frameAdvance);
        const V odd = Simd::loadPairs<V> (x + frameAdvance + (size_t) j, 2 * frameAdvance);
        for (const V sample : { Simd::pairLanes<0> (even, odd), Simd::pairLanes<1> (even, odd) })
        {
            Simd::store (to, sample);
            to += subbandStride;
            if (++r == down)
            {
                // From the real parts to the imaginary ones, or on to the
                // next element's real parts: W doubles on either way.
                r = 0;
                to -= (size_t) down * subbandStride;
                to += W;
            }
        }
    }

    // Bins k and j = half - k of subband r from its transform points Z[k] and
    // Z[j mod half]: 2 X[k] = s + t and 2 X[half - k] = conj (s - t), with
    // s = Z[k] + conj Z[half - k], t = -i e^(-2 pi i k / n) (Z[k] - conj Z[half - k]);
    // their x and y to binK and binJ.
    auto unpack = [tw] (int k, ComplexLanes<V> zk, ComplexLanes<V> zj, double* binK, double* binJ) __attribute__ ((always_inline)) {
        const V sr = zk.re + zj.re, si = zk.im - zj.im;
        const V dr = zk.re - zj.re, di = zk.im + zj.im;
        const double wr = tw[2 * k], wi = tw[2 * k + 1];
        const V tr = dr * wi + di * wr, ti = di * wi - dr * wr;
        const V reK = sr + tr, imK = si + ti, reJ = sr - tr, imJ = ti - si;
        Simd::store (binK, reK);
        Simd::store (binK + W, imK);
        Simd::store (binJ, reJ);
        Simd::store (binJ + W, imJ);
    };
    // Every phase's bins k and j from every subband's, which kBins holds (the
    // bins at j down subbands further on).
    const size_t subbandBins = (size_t) down * (2 * W);
    auto phaseBins = [&] (int k, const double* kBins) __attribute__ ((always_inline)) {
        const int j = half - k;
        ComplexLanes<V> yk[kMaxPolyphaseBranches], yj[kMaxPolyphaseBranches];
        allPhaseSums<V> (kBins, g + (size_t) k * (size_t) up * (size_t) down * 3, up, down, yk);
        allPhaseSums<V> (kBins + subbandBins, g + (size_t) j * (size_t) up * (size_t) down * 3, up, down, yj);

        for (int b = 0; b < up; ++b)
        {
            double* packed = phases + (size_t) b * (size_t) half * E;
            packBins<V> (packed, revHalf, tw, k, yk[b], yj[b]);
            if (k != 0 && j != k)
                packBins<V> (packed, revHalf, tw, j, yj[b], yk[b]);
        }
    };

    if (isPowerOfFour (half))
    {
        // Transforms over a power of four: their last pass, over four points
        // at a time, goes straight into the bins instead of back to memory
        // (as in halvingBatch). With Q = half / 4, the four points from
        // element revHalf[c] on (c < Q) are Z[c], Z[2Q + c], Z[Q + c] and
        // Z[3Q + c]: the sums of c's with the differences of Q - c's give bins
        // c and 2Q - c, and the other way round bins Q - c and Q + c.
        const int quarter = half / 4;
        for (int r = 0; r < down; ++r)
            forwardPasses<V, false> (subbands + (size_t) r * subbandStride, half, half, tw, n);

        for (int c = 0; 2 * c <= quarter; ++c)
        {
            // The bins k of this group, their x and y at 2 e subbandBins on.
            int ks[4], count = 0;
            for (int r = 0; r < down; ++r)
            {
                const double* z = subbands + (size_t) r * subbandStride;
                double* to = bins + (size_t) r * (2 * W);
                ComplexLanes<V> z0, z1, z2, z3;
                count = 0;
                auto add = [&] (int k, ComplexLanes<V> zk, ComplexLanes<V> zj) __attribute__ ((always_inline)) {
                    ks[count] = k;
                    double* binK = to + (size_t) (2 * count++) * subbandBins;
                    unpack (k, zk, zj, binK, binK + subbandBins);
                };
                if (c == 0)
                {
                    // Z[0], Z[2Q], Z[Q], Z[3Q]: bins 0, 2Q and Q.
                    fourPointSums<V> (z, revHalf[0], z0, z1);
                    add (0, z0, z0);
                    add (2 * quarter, z1, z1);
                    fourPointDifferences<V> (z, revHalf[0], z2, z3);
                    add (quarter, z2, z3);
                    continue;
                }
                // Z[c], Z[2Q + c] and Z[2Q - c], Z[4Q - c].
                fourPointSums<V> (z, revHalf[c], z0, z1);
                fourPointDifferences<V> (z, revHalf[quarter - c], z2, z3);
                add (c, z0, z3);
                add (2 * quarter - c, z2, z1);
                if (2 * c == quarter)
                    continue;
                // Z[Q - c], Z[3Q - c] and Z[Q + c], Z[3Q + c].
                fourPointSums<V> (z, revHalf[quarter - c], z0, z1);
                fourPointDifferences<V> (z, revHalf[c], z2, z3);
                add (quarter - c, z0, z3);
                add (quarter + c, z2, z1);
            }
            for (int e = 0; e < count; ++e)
                phaseBins (ks[e], bins + (size_t) (2 * e) * subbandBins);
        }
    }
    else
    {
        for (int r = 0; r < down; ++r)
            forwardTransform<V> (subbands + (size_t) r * subbandStride, half, tw, n);

        for (int k = 0; k <= half / 2; ++k)
        {
            const int j = half - k;
            for (int r = 0; r < down; ++r)
            {
                const double* z = subbands + (size_t) r * subbandStride;
                double* binK = bins + (size_t) r * (2 * W);
                unpack (k, loadElement<V> (z, revHalf[k]), loadElement<V> (z, revHalf[j & (half - 1)]), binK, binK + subbandBins);
            }
            phaseBins (k, bins);
        }
    }

    const int outputs = plan.frameOutputs / up;
    for (int b = 0; b < up; ++b)
        inverseTransform<V> (phases + (size_t) b * (size_t) half * E, half, tw, n);

    // Output L a + b of frame f is lane f of phase b's sample a: phases b
    // and b + 1 side by side, their lanes paired, give two outputs in a row of
    // two frames at a time.
    const size_t frameOutputs = (size_t) plan.frameOutputs, phaseStride = (size_t) half * E;
    for (int a = 0; a < outputs; ++a)
    {
        const double* y = phases + (size_t) (a / 2) * E + (size_t) (a % 2) * W;
        double* o = out + (size_t) a * (size_t) up;
        int b = 0;
        for (; b + 2 <= up; b += 2)
        {
            const V p = Simd::load<V> (y + (size_t) b * phaseStride), q = Simd::load<V> (y + (size_t) (b + 1) * phaseStride);
            Simd::storePairs (o + b, 2 * frameOutputs, Simd::pairLanes<0> (p, q));
            Simd::storePairs (o + frameOutputs + b, 2 * frameOutputs, Simd::pairLanes<1> (p, q));
        }
        for (; b < up; ++b)
            for (int f = 0; f < W; ++f)
                o[(size_t) f * frameOutputs + (size_t) b] = y[(size_t) b * phaseStride + (size_t) f];
    }
}

template <typename V>
__attribute__ ((always_inline)) inline void runBatch (const ResamplerFftPlan& plan, const double* x, double* out, double* work)
{
    switch (plan.kind)
    {
        case ResamplerFftPlan::Kind::halving: halvingBatch<V> (plan, x, out, work); break;
        case ResamplerFftPlan::Kind::doubling: doublingBatch<V> (plan, x, out, work); break;
        case ResamplerFftPlan::Kind::polyphase: polyphaseBatch<V> (plan, x, out, work); break;
    }
}

__attribute__ ((target ("avx512f,fma"))) void runBatchAvx512 (const ResamplerFftPlan& plan, const double* x, double* out, double* work)
{
    runBatch<Simd::Double8> (plan, x, out, work);
}

__attribute__ ((target ("avx2,fma"))) void runBatchAvx2 (const ResamplerFftPlan& plan, const double* x, double* out, double* work)
{
    runBatch<Simd::Double4> (plan, x, out, work);
}

void runBatchSse2 (const ResamplerFftPlan& plan, const double* x, double* out, double* work)
{
    runBatch<Simd::Double2> (plan, x, out, work);
}

std::vector<int> bitReversal (int n)
{
    int bits = 0;
    while ((1 << bits) < n)
        ++bits;
    std::vector<int> table ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        int r = 0;
        for (int b = 0; b < bits; ++b)
            r |= ((i >> b) & 1) << (bits - 1 - b);
        table[(size_t) i] = r;
    }
    return table;
}

// The transform over the plan's size n of a real filter f (taps f[0], f[1],
// ...), as the correlation with it needs: sum over m of f[m] e^(+2 pi i m k / n),
// the powers read from the plan's twiddles (their conjugates) by an index
// stepped round modulo n.
std::vector<std::complex<double>> correlationSpectrum (const std::vector<double>& f, const ResamplerFftPlan& plan)
{
    const int n = plan.size;
    const double* tw = plan.twiddles.data();
    std::vector<std::complex<double>> spectrum ((size_t) n);
    for (int k = 0; k < n; ++k)
    {
        std::complex<double> sum;
        for (size_t m = 0, t = 0; m < f.size(); ++m)
        {
            sum += f[m] * std::complex<double> (tw[2 * t], -tw[2 * t + 1]);
            t += (size_t) k;
            if (t >= (size_t) n)
                t -= (size_t) n;
        }
        spectrum[(size_t) k] = sum;
    }
    return spectrum;
}

// The size, vector width and transform tables of a plan.
void startPlan (ResamplerFftPlan& plan, int n, Simd::Level level)
{
    plan.size = n;
    plan.level = level;
    plan.lanes = level == Simd::Level::avx512 ? 8 : level == Simd::Level::avx2 ? 4 : 2;
    const double pi = 3.14159265358979323846;
    plan.twiddles.resize ((size_t) 2 * (size_t) n);
    for (int t = 0; t < n; ++t)
    {
        plan.twiddles[(size_t) (2 * t)] = std::cos (2.0 * pi * t / n);
        plan.twiddles[(size_t) (2 * t + 1)] = -std::sin (2.0 * pi * t / n);
    }
    plan.reversed = bitReversal (n);
    plan.reversedHalf = bitReversal (n / 2);
}

// Output k = L a + b is the sum over c of h[phase - b M + c L] x[M a + c]
// (c from 0: the phase is below L); c = M d + r splits it into the branches
// (b, r) of taps h[phase - b M + (M d + r) L] against subband r from a on.
std::shared_ptr<const ResamplerFftPlan> makePolyphasePlan (const ResamplerStage& stage, int startPhase, Simd::Level level)
{
    const auto& bank = *stage.bank;
    const int up = stage.up, down = stage.down, taps = 2 * stage.len + 1;
    if (up * down > kMaxPolyphaseBranches || startPhase < 0 || startPhase >= up)
        return nullptr;

    auto tap = [&] (int b, int c) {
        const int k = startPhase - b * down + c * up;
        return k < 0 || k >= taps ? 0.0 : bank.rows[(size_t) (k % up) * (size_t) bank.rowLength + (size_t) (k / up)];
    };
    const int span = (taps - 1 + (up - 1) * down) / up + 1;   // c below this for every b
    const int branchTaps = (span + down - 1) / down;
    if (branchTaps < kMinPolyphaseBranchTaps || branchTaps > kMaxPolyphaseFrameSize / 4)
        return nullptr;

    // Frames of at least four times the branches' length: most of a frame's
    // outputs are good ones.
    int n = kMinPolyphaseFrameSize;
    while (n < 4 * branchTaps)
        n *= 2;

    auto plan = std::make_shared<ResamplerFftPlan>();
    plan->kind = ResamplerFftPlan::Kind::polyphase;
    plan->up = up;
    plan->down = down;
    startPlan (*plan, n, level);
    const int outputs = (n - branchTaps + 1) / 2 * 2;   // whole elements of the inverse transforms
    plan->frameOutputs = up * outputs;
    plan->frameAdvance = down * outputs;
    plan->frameInput = down * n;

    // 2 X from the unpacking, inverse over n points not normalised: 1 / 2n.
    const int half = n / 2;
    plan->spectrum.assign ((size_t) (half + 1) * (size_t) up * (size_t) down * 3, 0.0);
    std::vector<double> branch ((size_t) branchTaps);
    for (int b = 0; b < up; ++b)
        for (int r = 0; r < down; ++r)
        {
            for (int d = 0; d < branchTaps; ++d)
                branch[(size_t) d] = tap (b, down * d + r);
            const auto spectrum = correlationSpectrum (branch, *plan);
            for (int k = 0; k <= half; ++k)
            {
                const auto g = spectrum[(size_t) k] / (2.0 * n);
                const size_t at = (((size_t) k * (size_t) up + (size_t) b) * (size_t) down + (size_t) r) * 3;
                plan->spectrum[at] = g.real();
                plan->spectrum[at + 1] = g.imag() - g.real();
                plan->spectrum[at + 2] = g.real() + g.imag();
            }
        }

    return plan;
}
} // namespace

size_t ResamplerFftPlan::workDoubles() const
{
    if (kind == Kind::polyphase)
        return (size_t) ((up + down) * (size / 2) + 8 * down) * 2 * (size_t) lanes;
    return (size_t) (size + size / 2) * 2 * (size_t) lanes;
}

std::shared_ptr<const ResamplerFftPlan> makeResamplerFftPlan (const ResamplerStage& stage, int startPhase, Simd::Level level)
{
    const bool doubling = stage.up == 2 && stage.down == 1;
    const bool halving = stage.up == 1 && stage.down == 2;
    if (stage.bank == nullptr || stage.bank->interpolated)
        return nullptr;
    if (! doubling && ! halving)
        return makePolyphasePlan (stage, startPhase, level);
    if (startPhase != 0)
        return nullptr;

    const auto& bank = *stage.bank;
    const int taps = 2 * stage.len + 1;
    const int branchTaps = (taps + 1) / 2;
    const int minBranchTaps = halving && level != Simd::Level::avx512 ? kMinFftHalvingBranchTaps : kMinFftBranchTaps;
    if (branchTaps < minBranchTaps || branchTaps + 16 > kFftFrameSize / 2)
        return nullptr;

    auto plan = std::make_shared<ResamplerFftPlan>();
    const int n = kFftFrameSize;
    plan->kind = doubling ? ResamplerFftPlan::Kind::doubling : ResamplerFftPlan::Kind::halving;
    plan->up = stage.up;
    plan->down = stage.down;
    startPlan (*plan, n, level);

    // The branches as the correlations they are: even[m], odd[m] meet x[r + m].
    std::vector<double> even, odd;
    auto tap = [&bank, &stage] (int k) { return bank.rows[(size_t) (k % stage.up) * (size_t) bank.rowLength + (size_t) (k / stage.up)]; };
    if (halving)
    {
        for (int m = 0; 2 * m < taps; ++m)
            even.push_back (tap (2 * m));
        for (int m = 0; 2 * m + 1 < taps; ++m)
            odd.push_back (tap (2 * m + 1));
    }
    else
    {
        // The odd branch starts one sample later: a zero first tap.
        for (int m = 0; 2 * m < taps; ++m)
            even.push_back (tap (2 * m));
        odd.push_back (0.0);
        for (int m = 0; 2 * m + 1 < taps; ++m)
            odd.push_back (tap (2 * m + 1));
    }

    const int branchLength = (int) std::max (even.size(), odd.size());

    if (halving)
    {
        // Frames of 2 n input samples, n complex points; the good outputs are
        // those whose branch sums stay inside the frame.
        plan->frameOutputs = n - (branchLength - 1);
        plan->frameOutputs -= plan->frameOutputs % kWholeLanes;
        plan->frameAdvance = 2 * plan->frameOutputs;
        plan->frameInput = 2 * n;

        // Y[k] = E[k] Ze[k] + O[k] Zo[k] with Ze = (Z[k] + conj Z[-k]) / 2 and
        // Zo = (Z[k] - conj Z[-k]) / 2i; the inverse of half the size over the
        // packed halves gives 2 / n times the output... folded in: 1 / n.
        const auto e = correlationSpectrum (even, *plan), o = correlationSpectrum (odd, *plan);
        const std::complex<double> i (0.0, 1.0);
        plan->spectrum.resize ((size_t) 4 * (size_t) (n / 2 + 1));
        for (int k = 0; k <= n / 2; ++k)
        {
            const auto a = (e[(size_t) k] - i * o[(size_t) k]) / (2.0 * n);
            const auto b = (e[(size_t) k] + i * o[(size_t) k]) / (2.0 * n);
            plan->spectrum[(size_t) (4 * k)] = a.real();
            plan->spectrum[(size_t) (4 * k + 1)] = a.imag();
            plan->spectrum[(size_t) (4 * k + 2)] = b.real();
            plan->spectrum[(size_t) (4 * k + 3)] = b.imag();
        }
    }
    else
    {
        // Frames of n input samples give n - (branch length - 1) output pairs.
        int pairs = n - (branchLength - 1);
        pairs -= pairs % (kWholeLanes / 2);
        plan->frameOutputs = 2 * pairs;
        plan->frameAdvance = pairs;
        plan->frameInput = n;

        // C[k] = (E[k] + i O[k]) X[k], X[k] = (s +- t) / 2, inverse over n
        // points not normalised: 1 / 2n.
        const auto e = correlationSpectrum (even, *plan), o = correlationSpectrum (odd, *plan);
        const std::complex<double> i (0.0, 1.0);
        plan->spectrum.resize ((size_t) 2 * (size_t) n);
        for (int k = 0; k < n; ++k)
        {
            const auto g = (e[(size_t) k] + i * o[(size_t) k]) / (2.0 * n);
            plan->spectrum[(size_t) (2 * k)] = g.real();
            plan->spectrum[(size_t) (2 * k + 1)] = g.imag();
        }
    }

    return plan;
}

void runResamplerFftBatch (const ResamplerFftPlan& plan, const double* x, double* out, double* work)
{
    switch (plan.level)
    {
        case Simd::Level::avx512: runBatchAvx512 (plan, x, out, work); break;
        case Simd::Level::avx2: runBatchAvx2 (plan, x, out, work); break;
        default: runBatchSse2 (plan, x, out, work); break;
    }
}
