// DSD-to-PCM decimation: lookup-table first stage and half-band halving stages.
#include "audio/formats/DsdDecimator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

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

// The first-stage tables as the filter loop reads them: for each r the table of
// the r-th byte from the start, indexed by the byte as stored (its bit order
// reversal folded in), followed by the table of the r-th byte from the end.
struct FirstStageTables
{
    std::array<std::array<double, 512>, DsdFilterDesign::kFirstStageTables> pairs;

    FirstStageTables()
    {
        const auto& tables = DsdFilterDesign::firstStageTables();
        for (size_t r = 0; r < pairs.size(); ++r)
            for (size_t v = 0; v < 256; ++v)
            {
                pairs[r][v] = tables[r][kBitReversed[v]];
                pairs[r][256 + v] = tables[r][v];
            }
    }
};

const FirstStageTables& firstStageTables()
{
    static const FirstStageTables tables;
    return tables;
}

// Outputs of the first stage computed side by side: each output's own sum runs
// over the tables in order, so the result does not change, but eight sums in
// flight keep the adder busy instead of waiting on one chain.
constexpr int kFirstStageLanes = 8;

// Outputs of a halving stage computed side by side.
constexpr int kHalvingLanes = 4;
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

        int blockLength = kBlockBytes;
        for (int i = 0; i < numStages; ++i)
        {
            auto& stage = ch.stages[(size_t) i];
            stage.samples.resize ((size_t) (4 * stages[i].n + blockLength - 2));
            stage.even.resize ((stage.samples.size() + 1) / 2);
            stage.odd.resize ((stage.samples.size() + 1) / 2);
            blockLength = (blockLength + 1) / 2;
        }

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

        for (int i = 0; i < numStages; ++i)
        {
            auto& stage = ch.stages[(size_t) i];
            std::fill (stage.samples.begin(), stage.samples.end(), 0.0);
            stage.filled = (size_t) (4 * stages[i].n - 2);
        }

        ch.queueStart = ch.queueCount = 0;
    }
}

void DsdDecimator::runFirstStage (Channel& ch, const uint8_t* block)
{
    uint8_t* history = ch.history.data();
    std::memcpy (history + kHistoryBytes, block, kBlockBytes);

    double* out;
    if (numStages > 0)
    {
        auto& first = ch.stages[0];
        out = first.samples.data() + first.filled;
        first.filled += kBlockBytes;
    }
    else
    {
        out = ch.queue.data() + ch.queueStart + ch.queueCount;
        ch.queueCount += kBlockBytes;
    }

    // The taps are symmetric: table pair r serves the r-th byte from the start
    // (earliest bit first, hence reversed) and the r-th byte from the end.
    const auto& pairs = firstStageTables().pairs;
    static_assert (kBlockBytes % kFirstStageLanes == 0);

    for (int i = 0; i < kBlockBytes; i += kFirstStageLanes)
    {
        double acc[kFirstStageLanes] {};

        for (int r = 0; r < DsdFilterDesign::kFirstStageTables; ++r)
        {
            const double* table = pairs[(size_t) r].data();
            const uint8_t* early = history + i + r;
            const uint8_t* late = history + i + kHistoryBytes - r;
            for (int k = 0; k < kFirstStageLanes; ++k)
                acc[k] += table[early[k]] + table[256 + late[k]];
        }

        for (int k = 0; k < kFirstStageLanes; ++k)
            out[i + k] = acc[k];
    }

    std::memmove (history, history + kBlockBytes, kHistoryBytes);
}

size_t DsdDecimator::runHalvingStage (const HalfBandStage& stage, StageBuffer& buffer, double* out)
{
    const int n = stage.n;
    const size_t span = (size_t) (4 * n - 2);
    if (buffer.filled <= span)
        return 0;

    const size_t outputs = (buffer.filled - span + 1) / 2;
    const double* x = buffer.samples.data();
    const double* c = stage.c;

    // Output j reads the even samples 2j .. 2j + 4n - 2 and the odd sample at the
    // centre: with the even and odd samples in lanes of their own, neighbouring
    // outputs read neighbouring doubles.
    double* even = buffer.even.data();
    double* odd = buffer.odd.data();
    const size_t pairs = (buffer.filled + 1) / 2;
    for (size_t m = 0; m < pairs; ++m)
    {
        even[m] = x[2 * m];
        odd[m] = 2 * m + 1 < buffer.filled ? x[2 * m + 1] : 0.0;
    }

    size_t j = 0;
    for (; j + kHalvingLanes <= outputs; j += kHalvingLanes)
    {
        double acc[kHalvingLanes];
        for (int q = 0; q < kHalvingLanes; ++q)
            acc[q] = c[n] * odd[j + (size_t) q + (size_t) n - 1];

        for (int k = 0; k < n; ++k)
        {
            const double* front = even + j + k;
            const double* back = even + j + 2 * n - 1 - k;
            for (int q = 0; q < kHalvingLanes; ++q)
                acc[q] += c[k] * (front[q] + back[q]);
        }

        for (int q = 0; q < kHalvingLanes; ++q)
            out[j + (size_t) q] = stage.gain * acc[q];
    }

    for (; j < outputs; ++j)
    {
        double acc = c[n] * odd[j + (size_t) n - 1];
        for (int k = 0; k < n; ++k)
            acc += c[k] * (even[j + (size_t) k] + even[j + (size_t) (2 * n - 1 - k)]);
        out[j] = stage.gain * acc;
    }

    const size_t consumed = 2 * outputs;
    std::memmove (buffer.samples.data(), x + consumed, (buffer.filled - consumed) * sizeof (double));
    buffer.filled -= consumed;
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
        double* out;
        if (i + 1 < numStages)
        {
            auto& next = ch.stages[(size_t) i + 1];
            out = next.samples.data() + next.filled;
            next.filled += runHalvingStage (stages[i], ch.stages[(size_t) i], out);
        }
        else
        {
            out = ch.queue.data() + ch.queueCount;
            ch.queueCount += runHalvingStage (stages[i], ch.stages[(size_t) i], out);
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
