// Vectors of doubles for the filter loops, written once as templates over the
// vector width and compiled for the widths the machine runs fastest: each
// kernel is instantiated in functions marked for AVX-512 and AVX2 and in a
// plain SSE2 one, and the caller picks one by getSimdLevel() at start-up.
#pragma once

#include <cstring>
#include <utility>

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

// Lanes of a followed by those of b, lane i of the result from Pick::lane (i).
template <typename Pick, typename V, size_t... I>
__attribute__ ((always_inline)) inline V shuffleLanes (V a, V b, std::index_sequence<I...>)
{
#if defined(__clang__)
    // clang spells the shuffle with its lane indices as arguments.
    return __builtin_shufflevector (a, b, Pick::lane ((int) I)...);
#else
    typedef long long Lanes __attribute__ ((vector_size (sizeof (V))));
    return __builtin_shuffle (a, b, Lanes { Pick::lane ((int) I)... });
#endif
}

template <int first>
struct EveryOtherLane
{
    static constexpr int lane (int i) { return first + 2 * i; }
};

template <int odd, int width>
struct PairedLanes
{
    static constexpr int lane (int i) { return (i % 2) * width + (i / 2) * 2 + odd; }
};

// Lanes first, first + 2, ... of a followed by those of b: with first 0 and 1,
// two vectors of consecutive samples split by position.
template <int first, typename V>
__attribute__ ((always_inline)) inline V everyOtherLane (V a, V b)
{
    return shuffleLanes<EveryOtherLane<first>> (a, b, std::make_index_sequence<widthOf<V>>());
}

// Lanes 2k of a and b side by side (odd 0: a0, b0, a2, b2, ...) or lanes 2k + 1
// (odd 1: a1, b1, a3, b3, ...): within each pair of lanes, so one instruction
// on every width, where moving lanes across halves of a vector costs several.
template <int odd, typename V>
__attribute__ ((always_inline)) inline V pairLanes (V a, V b)
{
    return shuffleLanes<PairedLanes<odd, widthOf<V>>> (a, b, std::make_index_sequence<widthOf<V>>());
}

// p[k stride] and p[k stride + 1] in lanes 2k and 2k + 1, k < width / 2: with
// pairLanes, W rows of W doubles turned into W columns by loads of pairs
// instead of shuffles across the halves of the vectors.
template <typename V>
__attribute__ ((always_inline)) inline V loadPairs (const double* p, size_t stride)
{
    if constexpr (widthOf<V> == 2)
        return load<V> (p);
    else if constexpr (widthOf<V> == 4)
        return __builtin_shufflevector (load<Double2> (p), load<Double2> (p + stride), 0, 1, 2, 3);
    else
        return __builtin_shufflevector (loadPairs<Double4> (p, stride), loadPairs<Double4> (p + 2 * stride, stride), 0, 1, 2, 3, 4, 5,
                                        6, 7);
}

// The reverse: lanes 2k and 2k + 1 of v to p[k stride] and p[k stride + 1].
template <typename V>
__attribute__ ((always_inline)) inline void storePairs (double* p, size_t stride, V v)
{
    if constexpr (widthOf<V> == 2)
        store (p, v);
    else if constexpr (widthOf<V> == 4)
    {
        store (p, __builtin_shufflevector (v, v, 0, 1));
        store (p + stride, __builtin_shufflevector (v, v, 2, 3));
    }
    else
    {
        storePairs (p, stride, __builtin_shufflevector (v, v, 0, 1, 2, 3));
        storePairs (p + 2 * stride, stride, __builtin_shufflevector (v, v, 4, 5, 6, 7));
    }
}

} // namespace Simd
