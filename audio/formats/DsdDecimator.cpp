// DSD-to-PCM decimation: lookup-table first stage and half-band halving stages.
#include "audio/formats/DsdDecimator.h"

#include "audio/SimdVectors.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>

namespace
{
constexpr std::array<uint8_t, 256> makeBitReversal()
{
    std::array<uint8_t, 256> table {};
    for (int v = 0; v < 256; ++v)
    {
        int r = 0;
        for (int b = 0; b < 8; ++b)
            if ((v >> b) & 1)
                r |= 0x80 >> b;
        table[(size_t) v] = (uint8_t) r;
    }
    return table;
}

constexpr auto kBitReversed = makeBitReversal();

// The first-stage tables as the filter loop reads them. Output i sums, over
// the 48 bytes k = 0 .. 47 it spans (history bytes i .. i + 47), the
// contribution U_k of byte k: table k of the bit-reversed byte for the first
// 24, table 47 - k of the byte itself for the mirrored last 24. Row v holds
// U_k[v] at column kRowEnd - k between zeros, so that the W outputs i .. i +
// W - 1 take what byte i + q adds to each of them from the W consecutive
// doubles at column kRowEnd - q: one vector load and addition per byte and
// vector of outputs, for any width up to kMaxWidth.
constexpr int kMaxWidth = 8;
constexpr int kSpan = 2 * DsdFilterDesign::kFirstStageTables;   // 48 bytes
constexpr int kRowEnd = kSpan - 1 + kMaxWidth - 1;                  // 54
constexpr int kRowLength = 64;

struct FirstStageRows
{
    alignas (64) double rows[256][kRowLength] {};

    FirstStageRows()
    {
        const auto& tables = DsdFilterDesign::firstStageTables();
        auto contribution = [&tables] (int k, int v)
        {
            return k < kSpan / 2 ? tables[(size_t) k][kBitReversed[(size_t) v]] : tables[(size_t) (kSpan - 1 - k)][(size_t) v];
        };

        // The idle byte's contributions cancel out over the window (the taps
        // are symmetric, the bits alternate), but only when they are added in
        // pairs. Taking each byte relative to the idle byte keeps the sums equal
        // and makes idle input add exact zeros in any order.
        for (int v = 0; v < 256; ++v)
            for (int k = 0; k < kSpan; ++k)
                rows[v][kRowEnd - k] = contribution (k, v) - contribution (k, DsdDecimator::kIdleByte);
    }
};

const FirstStageRows& firstStageRows()
{
    static const FirstStageRows rows;
    return rows;
}

// What the bytes h[0 .. sizeof...(Q) - 1] add to the W outputs starting at h,
// unrolled so that every row offset is a constant; eight sums in flight.
template <typename V, size_t... Q>
__attribute__ ((always_inline)) inline V firstStageSum (const uint8_t* h, const double* rows, std::index_sequence<Q...>)
{
    V acc[8] {};
    ((acc[Q % 8] += Simd::load<V> (rows + (size_t) h[Q] * kRowLength + (kRowEnd - (int) Q))), ...);
    return ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
}

// One block's first stage: history holds 47 bytes before the block's 4096.
// The outputs are stored split by position, even ones and odd ones apart, as
// the halving stage reads them.
template <typename V>
__attribute__ ((always_inline)) inline void firstStage (const uint8_t* history, double* even, double* odd,
                                                        const FirstStageRows& table)
{
    constexpr int W = Simd::widthOf<V>;
    const double* rows = &table.rows[0][0];

    for (int i = 0; i < DsdDecimator::kBlockBytes; i += 2 * W)
    {
        const V a = firstStageSum<V> (history + i, rows, std::make_index_sequence<kSpan + W - 1>());
        const V b = firstStageSum<V> (history + i + W, rows, std::make_index_sequence<kSpan + W - 1>());
        Simd::store (even + i / 2, Simd::everyOtherLane<0> (a, b));
        Simd::store (odd + i / 2, Simd::everyOtherLane<1> (a, b));
    }
}

// One halving stage over the even and odd samples of its input: output j reads
// the even samples j .. j + 2n - 1 and the odd one at j + n - 1.
template <typename V>
__attribute__ ((always_inline)) inline void halvingStage (const HalfBandStage& stage, const double* even, const double* odd,
                                                          double* out, size_t outputs)
{
    constexpr int W = Simd::widthOf<V>;
    const int n = stage.n;
    const double* c = stage.c;
    size_t j = 0;

    // Long stages, four vectors of outputs at a time. Each vector of samples
    // loaded meets one tap of every vector of outputs: sample j + y is tap y
    // of output j, tap y - W of output j + W, and so on. The taps of the whole
    // window (the outer ones mirrored) lie between zeros in `taps`, so that a
    // sample past the reach of an output meets a zero and no loop needs a
    // bound per vector. Two sums per vector keep eight chains of multiply-adds
    // in flight. Loads are shared where the folded form below loads two
    // samples per tap pair; in short stages the zeros would cost more.
    constexpr int NV = 4, pad = (NV - 1) * W;
    constexpr int maxTaps = 2 * 64;
    const int length = 2 * n;
    if (length <= maxTaps && length >= 4 * pad)
    {
        alignas (64) double taps[maxTaps + 2 * pad] {};
        for (int t = 0; t < n; ++t)
            taps[pad + t] = taps[pad + length - 1 - t] = c[t];

        for (; j + NV * W <= outputs; j += NV * W)
        {
            V acc[2][NV];
            for (int v = 0; v < NV; ++v)
            {
                acc[0][v] = c[n] * Simd::load<V> (odd + j + v * W + n - 1);
                acc[1][v] = V {};
            }

            const double* x = even + j;
            int y = 0;
            for (; y + 1 < length + pad; y += 2)
            {
                const V x0 = Simd::load<V> (x + y), x1 = Simd::load<V> (x + y + 1);
                for (int v = 0; v < NV; ++v)
                {
                    acc[0][v] += taps[pad + y - v * W] * x0;
                    acc[1][v] += taps[pad + y + 1 - v * W] * x1;
                }
            }
            for (; y < length + pad; ++y)
            {
                const V x0 = Simd::load<V> (x + y);
                for (int v = 0; v < NV; ++v)
                    acc[0][v] += taps[pad + y - v * W] * x0;
            }

            for (int v = 0; v < NV; ++v)
                Simd::store (out + j + v * W, stage.gain * (acc[0][v] + acc[1][v]));
        }
    }

    // Short stages: four vectors of outputs, each with one sum for the even
    // and one for the odd k, the mirrored taps folded, so that eight chains of
    // multiply-adds are in flight.
    for (; j + 4 * W <= outputs; j += 4 * W)
    {
        V even0[4], odd0[4];
        for (int v = 0; v < 4; ++v)
        {
            even0[v] = c[n] * Simd::load<V> (odd + j + v * W + n - 1);
            odd0[v] = V {};
        }

        int k = 0;
        for (; k + 2 <= n; k += 2)
        {
            const double* front = even + j + k;
            const double* back = even + j + 2 * n - 1 - k;
            for (int v = 0; v < 4; ++v)
            {
                even0[v] += c[k] * (Simd::load<V> (front + v * W) + Simd::load<V> (back + v * W));
                odd0[v] += c[k + 1] * (Simd::load<V> (front + 1 + v * W) + Simd::load<V> (back - 1 + v * W));
            }
        }

        for (; k < n; ++k)
            for (int v = 0; v < 4; ++v)
                even0[v] += c[k] * (Simd::load<V> (even + j + k + v * W) + Simd::load<V> (even + j + 2 * n - 1 - k + v * W));

        for (int v = 0; v < 4; ++v)
            Simd::store (out + j + v * W, stage.gain * (even0[v] + odd0[v]));
    }

    for (; j + W <= outputs; j += W)
    {
        V acc = c[n] * Simd::load<V> (odd + j + n - 1);
        for (int k = 0; k < n; ++k)
            acc += c[k] * (Simd::load<V> (even + j + k) + Simd::load<V> (even + j + 2 * n - 1 - k));
        Simd::store (out + j, stage.gain * acc);
    }

    for (; j < outputs; ++j)
    {
        double acc = c[n] * odd[j + (size_t) n - 1];
        for (int k = 0; k < n; ++k)
            acc += c[k] * (even[j + (size_t) k] + even[j + (size_t) (2 * n - 1 - k)]);
        out[j] = stage.gain * acc;
    }
}

struct Kernels
{
    void (*firstStage) (const uint8_t*, double*, double*, const FirstStageRows&);
    void (*halvingStage) (const HalfBandStage&, const double*, const double*, double*, size_t);
};

__attribute__ ((target ("avx512f,fma"))) void firstStageAvx512 (const uint8_t* h, double* even, double* odd, const FirstStageRows& t)
{
    firstStage<Simd::Double8> (h, even, odd, t);
}

__attribute__ ((target ("avx2,fma"))) void firstStageAvx2 (const uint8_t* h, double* even, double* odd, const FirstStageRows& t)
{
    firstStage<Simd::Double4> (h, even, odd, t);
}

void firstStageSse2 (const uint8_t* h, double* even, double* odd, const FirstStageRows& t)
{
    firstStage<Simd::Double2> (h, even, odd, t);
}

__attribute__ ((target ("avx512f,fma"))) void halvingStageAvx512 (const HalfBandStage& s, const double* e, const double* o,
                                                                   double* out, size_t n)
{
    halvingStage<Simd::Double8> (s, e, o, out, n);
}

__attribute__ ((target ("avx2,fma"))) void halvingStageAvx2 (const HalfBandStage& s, const double* e, const double* o,
                                                              double* out, size_t n)
{
    halvingStage<Simd::Double4> (s, e, o, out, n);
}

void halvingStageSse2 (const HalfBandStage& s, const double* e, const double* o, double* out, size_t n)
{
    halvingStage<Simd::Double2> (s, e, o, out, n);
}

const Kernels& kernels()
{
    static const Kernels chosen = []
    {
        switch (Simd::getSimdLevel())
        {
            case Simd::Level::avx512: return Kernels { firstStageAvx512, halvingStageAvx512 };
            case Simd::Level::avx2: return Kernels { firstStageAvx2, halvingStageAvx2 };
            default: return Kernels { firstStageSse2, halvingStageSse2 };
        }
    }();
    return chosen;
}
} // namespace

uint8_t DsdDecimator::reverseBits (uint8_t byte) noexcept
{
    return kBitReversed[byte];
}

int DsdDecimator::create (int64_t dsdRate, int64_t pcmRate, double gainDb, int numChannels)
{
    int halvings = 0;
    if (dsdRate > 0 && pcmRate > 0)
        halvings = (int) std::rint (std::log2 ((double) dsdRate / (double) pcmRate)) - 3;

    numStages = std::clamp (halvings, 0, kMaxHalvingStages);
    stages = DsdFilterDesign::halvingStages().data() + (kMaxHalvingStages - numStages);
    linearGain = std::exp (gainDb * 0.1151292546497023); // 10^(dB / 20)

    delay = 24;
    for (int i = 0; i < numStages; ++i)
        delay = (delay - 1) / 2 + stages[i].n;

    channels.assign ((size_t) std::max (0, numChannels), Channel {});

    for (auto& ch : channels)
    {
        ch.history.resize (kHistoryBytes + kBlockBytes);
        ch.stages.resize ((size_t) numStages);

        // Every stage takes a whole block of an even number of samples at a
        // time (4096 halved at most four times), so the pairs always line up.
        int blockLength = kBlockBytes;
        for (int i = 0; i < numStages; ++i)
        {
            auto& stage = ch.stages[(size_t) i];
            const auto pairs = (size_t) (2 * stages[i].n - 1 + blockLength / 2);
            stage.even.resize (pairs);
            stage.odd.resize (pairs);
            blockLength /= 2;
        }

        if (numStages == 0)
        {
            ch.scratchEven.resize (kBlockBytes / 2);
            ch.scratchOdd.resize (kBlockBytes / 2);
        }
        else if (numStages > 1)
            ch.scratchOut.resize (kBlockBytes / 2);

        ch.queue.resize ((size_t) getOutputSamplesPerBlock());
    }

    reset();
    return delay;
}

void DsdDecimator::reset()
{
    for (auto& ch : channels)
    {
        std::fill (ch.history.begin(), ch.history.begin() + kHistoryBytes, kIdleByte);

        for (auto& stage : ch.stages)
        {
            std::fill (stage.even.begin(), stage.even.end(), 0.0);
            std::fill (stage.odd.begin(), stage.odd.end(), 0.0);
        }

        ch.queueStart = ch.queueCount = 0;
    }
}

void DsdDecimator::runFirstStage (Channel& ch, const uint8_t* block)
{
    uint8_t* history = ch.history.data();
    std::memcpy (history + kHistoryBytes, block, kBlockBytes);

    if (numStages > 0)
    {
        auto& first = ch.stages[0];
        const auto kept = (size_t) (2 * stages[0].n - 1);
        kernels().firstStage (history, first.even.data() + kept, first.odd.data() + kept, firstStageRows());
    }
    else
    {
        kernels().firstStage (history, ch.scratchEven.data(), ch.scratchOdd.data(), firstStageRows());
        double* out = ch.queue.data() + ch.queueStart + ch.queueCount;
        for (size_t m = 0; m < kBlockBytes / 2; ++m)
        {
            out[2 * m] = ch.scratchEven[m];
            out[2 * m + 1] = ch.scratchOdd[m];
        }
        ch.queueCount += kBlockBytes;
    }

    std::memmove (history, history + kBlockBytes, kHistoryBytes);
}

size_t DsdDecimator::runHalvingStage (const HalfBandStage& stage, StageBuffer& buffer, double* out)
{
    // Output j reads the even samples j .. j + 2n - 1 and the odd one at
    // j + n - 1: 2n - 1 pairs of history, then the block's own.
    const auto kept = (size_t) (2 * stage.n - 1);
    const size_t outputs = buffer.even.size() - kept;

    kernels().halvingStage (stage, buffer.even.data(), buffer.odd.data(), out, outputs);

    std::memmove (buffer.even.data(), buffer.even.data() + outputs, kept * sizeof (double));
    std::memmove (buffer.odd.data(), buffer.odd.data() + outputs, kept * sizeof (double));
    return outputs;
}

int DsdDecimator::decimate (int channel, const uint8_t* block, float* dest, int wanted)
{
    if (channel < 0 || channel >= (int) channels.size())
        return 0;

    auto& ch = channels[(size_t) channel];

    // Make room for one more block's output behind what is still queued.
    const size_t perBlock = (size_t) getOutputSamplesPerBlock();
    if (ch.queueStart > 0)
    {
        std::memmove (ch.queue.data(), ch.queue.data() + ch.queueStart, ch.queueCount * sizeof (double));
        ch.queueStart = 0;
    }
    if (ch.queue.size() < ch.queueCount + perBlock)
        ch.queue.resize (ch.queueCount + perBlock);

    runFirstStage (ch, block);

    for (int i = 0; i < numStages; ++i)
    {
        if (i + 1 < numStages)
        {
            const size_t outputs = runHalvingStage (stages[i], ch.stages[(size_t) i], ch.scratchOut.data());
            auto& next = ch.stages[(size_t) i + 1];
            const auto kept = (size_t) (2 * stages[i + 1].n - 1);
            for (size_t m = 0; m < outputs / 2; ++m)
            {
                next.even[kept + m] = ch.scratchOut[2 * m];
                next.odd[kept + m] = ch.scratchOut[2 * m + 1];
            }
        }
        else
        {
            ch.queueCount += runHalvingStage (stages[i], ch.stages[(size_t) i], ch.queue.data() + ch.queueCount);
        }
    }

    const int handed = (int) std::min ((size_t) std::max (0, wanted), ch.queueCount);
    const double* queued = ch.queue.data() + ch.queueStart;
    for (int i = 0; i < handed; ++i)
        dest[i] = (float) (queued[i] * linearGain);

    ch.queueStart += (size_t) handed;
    ch.queueCount -= (size_t) handed;
    return handed;
}
