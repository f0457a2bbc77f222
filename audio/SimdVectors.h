// Vectors of doubles for the filter loops, written once as templates over the
// vector width and compiled for the widths the machine runs fastest: each
// kernel is instantiated in functions marked for AVX-512 and AVX2 and in a
// plain SSE2 one, and the caller picks one by getSimdLevel() at start-up.
#pragma once

#include <cstring>

// Vectors pass only between always-inlined helpers and the kernels that use
// them; no call with a vector argument crosses a function boundary, so the
// compiler's ABI note does not apply (here and in the files that include this).
// Kernels write scalar-times-vector arithmetic in place (a helper compiled
// without the wide target would split its vectors before being inlined).
#pragma GCC diagnostic ignored "-Wpsabi"

namespace Simd
{
// The element alignment lets a vector be loaded from any double.
typedef double Double2 __attribute__ ((vector_size (16), aligned (8)));
typedef double Double4 __attribute__ ((vector_size (32), aligned (8)));
typedef double Double8 __attribute__ ((vector_size (64), aligned (8)));

enum class Level
{
    sse2,
    avx2,     // with fused multiply-add
    avx512    // AVX-512 F
};

inline Level getSimdLevel()
{
    static const Level level = []
    {
        __builtin_cpu_init();
        if (__builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("fma"))
            return Level::avx512;
        if (__builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma"))
            return Level::avx2;
        return Level::sse2;
    }();
    return level;
}

template <typename V>
constexpr int widthOf = (int) (sizeof (V) / sizeof (double));

template <typename V>
__attribute__ ((always_inline)) inline V load (const double* p)
{
    V v;
    std::memcpy (&v, p, sizeof (V));
    return v;
}

// A load kept in a register: where one vector meets several multiply-adds,
// the compiler would otherwise fold a fresh load from memory into each of them.
template <typename V>
__attribute__ ((always_inline)) inline V loadOnce (const double* p)
{
    V v = load<V> (p);
#if ! defined(__clang__)
    // (clang checks the register's width against this function's own
    // instruction set and refuses it; only the fuzz build uses clang.)
    asm ("" : "+v"(v));
#endif
    return v;
}

template <typename V>
__attribute__ ((always_inline)) inline void store (double* p, V v)
{
    std::memcpy (p, &v, sizeof (V));
}

// Lane indices for shuffles of two vectors.
typedef long long Lanes2 __attribute__ ((vector_size (16)));
typedef long long Lanes4 __attribute__ ((vector_size (32)));
typedef long long Lanes8 __attribute__ ((vector_size (64)));

// Lanes first, first + 2, ... of a followed by those of b: with first 0 and 1,
// two vectors of consecutive samples split by position.
template <int first, typename V>
__attribute__ ((always_inline)) inline V everyOtherLane (V a, V b)
{
#if defined(__clang__)
    // clang spells the shuffle with its lane indices as arguments.
    if constexpr (widthOf<V> == 2)
        return __builtin_shufflevector (a, b, first, first + 2);
    else if constexpr (widthOf<V> == 4)
        return __builtin_shufflevector (a, b, first, first + 2, first + 4, first + 6);
    else
        return __builtin_shufflevector (a, b, first, first + 2, first + 4, first + 6, first + 8, first + 10, first + 12, first + 14);
#else
    constexpr long long f = first;
    if constexpr (widthOf<V> == 2)
        return __builtin_shuffle (a, b, Lanes2 { f, f + 2 });
    else if constexpr (widthOf<V> == 4)
        return __builtin_shuffle (a, b, Lanes4 { f, f + 2, f + 4, f + 6 });
    else
        return __builtin_shuffle (a, b, Lanes8 { f, f + 2, f + 4, f + 6, f + 8, f + 10, f + 12, f + 14 });
#endif
}

} // namespace Simd
