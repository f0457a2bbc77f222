// The low-pass prototypes of the converter's fixed stages (tables A to E) and
// the Kaiser window maths shared with the run-time designs.
#pragma once

#include <vector>

enum class PrototypeTable
{
    A,   // first doubling / last halving
    B,   // second doubling / second-to-last halving
    C,   // third doubling / third-to-last halving
    D,   // 44.1 kHz family <-> 48 kHz family, the 8/7 side
    E    // 44.1 kHz family <-> 48 kHz family, the 20/21 side
};

// c[0..len] of the symmetric prototype: the first half and the centre c[len].
// Built once on first use; safe to call from any thread.
const std::vector<double>& getPrototypeTable (PrototypeTable table);

// Modified Bessel function of the first kind, order 0, by its power series
// (exact to double precision for the window parameters used here).
double besselI0Series (double x);

// The polynomial approximation of I0 that the run-time designs use.
double besselI0Polynomial (double x);
