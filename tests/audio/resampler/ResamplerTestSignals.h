// Helpers of the converter tests: run a whole signal through a converter and
// measure a sine in the result.
#pragma once

#include "audio/resampler/KavelResampler.h"

#include <cmath>
#include <vector>

namespace ResamplerTestSignals
{
inline std::vector<float> sine (double frequency, double rate, int length, double amplitude = 0.5)
{
    std::vector<float> signal ((size_t) length);
    for (int i = 0; i < length; ++i)
        signal[(size_t) i] = (float) (amplitude * std::sin (2.0 * M_PI * frequency * i / rate));
    return signal;
}

// Converts one channel in blocks of blockLength and flushes; empty on failure.
inline std::vector<float> convert (int sourceRate, int targetRate, const std::vector<float>& input, int blockLength = 1024,
                                   Simd::Level level = Simd::getSimdLevel())
{
    auto description = createConverter (sourceRate, targetRate);
    if (description == nullptr)
        return {};

    ResamplerState state;
    const int maxOutput = initConverter (state, *description, blockLength, 1, level);
    if (maxOutput <= 0)
        return {};

    std::vector<float> output;
    std::vector<float> block ((size_t) maxOutput);

    for (size_t pos = 0; pos < input.size(); pos += (size_t) blockLength)
    {
        const int n = (int) std::min<size_t> ((size_t) blockLength, input.size() - pos);
        const int written = process (state, 0, input.data() + pos, n, block.data());
        output.insert (output.end(), block.begin(), block.begin() + written);
    }

    for (int written; (written = flush (state, 0, block.data())) >= 0;)
        output.insert (output.end(), block.begin(), block.begin() + written);

    release (state);
    return output;
}

// The vector widths the converter can run on this machine, widest first.
inline std::vector<Simd::Level> availableSimdLevels()
{
    std::vector<Simd::Level> levels;
    for (auto level : { Simd::Level::avx512, Simd::Level::avx2, Simd::Level::sse2 })
        if (level <= Simd::getSimdLevel())
            levels.push_back (level);
    return levels;
}

inline const char* simdLevelName (Simd::Level level)
{
    return level == Simd::Level::avx512 ? "AVX-512" : level == Simd::Level::avx2 ? "AVX2" : "SSE2";
}

struct SineFit
{
    double amplitude = 0.0;
    double phase = 0.0;          // radians, relative to a sine starting at sample 0
    double residualDb = 0.0;     // RMS of what is not the sine, dB relative to the sine's RMS
};

// Least-squares fit of a sine of known frequency over [begin, end).
inline SineFit fitSine (const std::vector<float>& y, double frequency, double rate, size_t begin, size_t end)
{
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    const double w = 2.0 * M_PI * frequency / rate;

    for (size_t n = begin; n < end; ++n)
    {
        const double s = std::sin (w * (double) n), c = std::cos (w * (double) n);
        ss += s * s; sc += s * c; cc += c * c;
        ys += y[n] * s; yc += y[n] * c;
    }

    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det;
    const double b = (yc * ss - ys * sc) / det;

    double residual = 0.0;
    for (size_t n = begin; n < end; ++n)
    {
        const double e = y[n] - (a * std::sin (w * (double) n) + b * std::cos (w * (double) n));
        residual += e * e;
    }

    SineFit fit;
    fit.amplitude = std::sqrt (a * a + b * b);
    fit.phase = std::atan2 (b, a);
    const double sineRms = fit.amplitude / std::sqrt (2.0);
    fit.residualDb = 20.0 * std::log10 (std::sqrt (residual / (double) (end - begin)) / sineRms + 1.0e-30);
    return fit;
}

inline double rmsDb (const std::vector<float>& y, size_t begin, size_t end, double reference)
{
    double sum = 0.0;
    for (size_t n = begin; n < end; ++n)
        sum += (double) y[n] * y[n];
    return 20.0 * std::log10 (std::sqrt (sum / (double) (end - begin)) / reference + 1.0e-30);
}
} // namespace ResamplerTestSignals
