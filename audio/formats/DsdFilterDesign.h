// Coefficients of the DSD-to-PCM decimation filters: the 384-tap first stage as
// byte lookup tables and the four half-band halving stages. Designed once, on
// first use, from the parameters documented in DsdFilterDesign.cpp.
#pragma once

#include <array>
#include <vector>

// One halving stage: a half-band FIR of 4n - 1 taps given by its n + 1 distinct
// coefficients c[0..n]; c[n] = 0.5 is the centre tap, c[n - 1] the taps next to
// it, c[0] the outermost pair. The zero taps are not stored.
struct HalfBandStage
{
    double gain;
    const double* c;
    int n;
};

namespace DsdFilterDesign
{
constexpr int kFirstStageTaps = 384;
constexpr int kFirstStageTables = kFirstStageTaps / 16; // the other half mirrors them
constexpr int kNumHalvingStages = 4;

using ByteTable = std::array<double, 256>;

// Table r, entry v: the contribution of byte v, earliest bit in the most
// significant place, to the taps 8r .. 8r + 7 of the first stage. A one bit
// counts +1, a zero bit -1; the taps add up to 1.0, so an all-ones stream
// gives +1.0.
const std::array<ByteTable, kFirstStageTables>& firstStageTables();

// The first stage's taps (symmetric), for inspection by tests.
const std::vector<double>& firstStageTaps();

// The halving stages with n = 4, 6, 12 and 64, in that order: a decimator
// that halves s times uses the last s of them.
const std::array<HalfBandStage, kNumHalvingStages>& halvingStages();
} // namespace DsdFilterDesign
