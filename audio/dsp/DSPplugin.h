// The interface behind which the signal kernels (equaliser, gain and dither,
// meters) sit: plain classes that the processors run one per channel.
#pragma once

#include <cmath>
#include <cstdint>

// Threads: setParameter, setSampleRate and getParameter come from one control
// thread (any one, usually the message thread) and may run while process runs
// on the audio thread; process and reset belong to the audio thread, or to
// whoever holds the kernel while no audio runs. Each kernel hands its settings
// to the audio side lock-free (DSPSettingsHandOver).
class DSPplugin
{
public:
    virtual ~DSPplugin() = default;

    virtual void setSampleRate (float rate) = 0;
    // Interleaved, count samples per frame; in may equal out.
    virtual void process (const double* in, double* out, int frames) = 0;
    // Runs the double form on chunks converted into a fixed scratch area.
    virtual void process (const float* in, float* out, int frames);
    virtual void reset() = 0;
    virtual int query() { return 0; }
    // The value travels by address; integer settings arrive as floats and are
    // truncated towards zero.
    virtual void setParameter (int id, const float* value) = 0;
    virtual void getParameter (int id, void* out) = 0;

    // Number of interleaved channels process walks. Every kernel keeps state
    // for exactly this many, so it cannot be changed after construction.
    const unsigned count;

    static constexpr int kChunkFrames = 32;
    static constexpr int kScratchValues = 256;

protected:
    DSPplugin() : count (1) {}

    DSPplugin (const DSPplugin&) = delete;
    DSPplugin& operator= (const DSPplugin&) = delete;

    // States this small are flushed to zero so that decaying filters never
    // reach the slow denormal range: 2^-110.
    static constexpr double kFlushLimit = 7.703719777548943e-34;

    static double flushTiny (double v) noexcept { return std::abs (v) <= kFlushLimit ? 0.0 : v; }

    // Truncation towards zero that tolerates NaN and out-of-range floats (a
    // plain cast of either is undefined).
    static int truncateSetting (float value) noexcept
    {
        if (! (value == value))
            return 0;
        if (value >= 2147483520.0f)
            return 2147483647;
        if (value <= -2147483648.0f)
            return -2147483647 - 1;
        return (int) value;
    }

    // Runs the double form in place on chunks of in converted into the scratch
    // area; the results go to out unless it is null.
    void processThroughScratch (const float* in, float* out, int frames);

    double m_scratch[kScratchValues] {};
};
