// The converter's long stages computed by fast convolution: the same sums as
// the direct form (within rounding), a fraction of the work.
#pragma once

#include "audio/SimdVectors.h"

#include <memory>
#include <vector>

struct ResamplerStage;

// A stage split into its polyphase branches, each convolved with the input by
// transforms of `size` points (see the .cpp for the three kinds). Frames of the input
// go through the vectors' lanes side by side, one frame per lane: a batch of
// `lanes` frames starts where the last one ended, whatever the blocks the
// caller hands over, so that every output comes out of the same arithmetic
// whatever the block split. Built once per converter; shared by its channels.
struct ResamplerFftPlan
{
    enum class Kind
    {
        halving,
        doubling,
        polyphase
    };

    Kind kind = Kind::halving;
    int up = 1, down = 1;
    int size = 0;            // points of the input frame's transform (halving), of the output's (doubling), of each branch's (polyphase)
    int lanes = 0;           // frames per batch, one per vector lane
    int frameOutputs = 0;    // outputs one frame gives
    int frameAdvance = 0;    // input samples from one frame to the next
    int frameInput = 0;      // input samples one frame reads
    Simd::Level level = Simd::Level::sse2;

    std::vector<double> twiddles;      // cos and -sin of 2 pi k / size, k < size / 2, interleaved
    std::vector<int> reversed;         // bit reversal of the indices below size
    std::vector<int> reversedHalf;     // and below size / 2
    std::vector<double> spectrum;      // the filter's branches in the frequency domain (see the .cpp)

    int batchOutputs() const { return lanes * frameOutputs; }
    int batchAdvance() const { return lanes * frameAdvance; }
    int batchInput() const { return (lanes - 1) * frameAdvance + frameInput; }
    // Doubles of working memory one batch needs (aligned to a cache line by the caller).
    size_t workDoubles() const;
};

// The plan of a stage that takes this path on the given vector width, or null:
// only stages with long filters over few phases do (shorter filters are
// cheaper in direct form, and many phases make many branches), and the
// doubling and halving ones only from the phase the converter starts them at.
std::shared_ptr<const ResamplerFftPlan> makeResamplerFftPlan (const ResamplerStage& stage, int startPhase, Simd::Level level);

// One batch: reads batchInput() samples from x, writes batchOutputs() outputs
// to out; `work` holds workDoubles() doubles on a 64-byte boundary.
void runResamplerFftBatch (const ResamplerFftPlan& plan, const double* x, double* out, double* work);
