// The last stage before the audio device: output gain, dither, noise shaping,
// requantisation to the chosen word length and clipping to full scale. The
// output stage runs one per channel.
#pragma once

#include "audio/dsp/DSPSettingsHandOver.h"
#include "audio/dsp/DSPplugin.h"

#include <atomic>
#include <cstdint>
#include <memory>

// Threads: as DSPplugin. Every setting change recomputes the derived values
// (noise-shaper design included) on the calling thread and publishes them;
// process takes the newest at the start of every 32-frame chunk.
class KavelPCM : public DSPplugin
{
public:
    enum ParameterId
    {
        kParamOff = 0,                   // non-zero: exact gain only
        kParamGain = 1,                  // dB
        kParamDitherWordLength = 2,      // bits
        kParamWordLength = 3,            // bits
        kParamDitherType = 4,            // DitherType
        kParamRequantise = 5,            // 0/1: round to the word length and clip
        kParamReleaseTime = 6,           // milliseconds
        kParamResetDither = 7,           // value ignored
        kParamNoiseShapingFrequency = 8  // Hz
    };

    enum DitherType
    {
        kDitherNone = 0,
        kDitherRectangular = 1,
        kDitherTriangular = 2,
        kDitherShapingOnly = 3,
        kDitherRectangularShaped = 4
    };

    // Error-feedback coefficients: the requantisation error is shaped by
    // (1 + A z^-1 + z^-2) / (1 + a1 z^-1 + a2 z^-2), k1 = -a1, k2 = -a2,
    // k3 = a1 - A, k4 = a2 - 1.
    struct NoiseShaper
    {
        float k1 = -1.2504582405f, k2 = -0.4646167755f, k3 = 2.6446421146f, k4 = -0.5353832245f;
    };

    KavelPCM();
    ~KavelPCM() override;

    using DSPplugin::process;

    void setSampleRate (float rate) override;
    void process (const double* in, double* out, int frames) override;
    void reset() override;
    void setParameter (int id, const float* value) override;
    void getParameter (int, void*) override {}

    // Designs the shaper for a gain of 16 at fs/2 with its zeros below f.
    // Returns false, leaving shaper as it was, for a frequency the search
    // cannot serve (about 0.0034 fs and below, fs/2 and above).
    static bool designNoiseShaper (double frequency, double sampleRate, NoiseShaper& shaper) noexcept;

    // The coefficients in use since the last setting change (control side).
    NoiseShaper getNoiseShaper() const noexcept { return m_derived.shaper; }

    // Park-Miller generators: modulus 2^31 - 1, and modulus 2^19 - 1 on seeds
    // scaled by 4096; both with multiplier 16807.
    static uint32_t nextSeed31 (uint32_t seed) noexcept;
    static uint32_t nextSeed19 (uint32_t seed) noexcept;

    static constexpr uint32_t kSeedTable[8] = { 1524325968u, 1277844u, 1518163459u, 1324160811u,
                                                67943788u, 10341441u, 1236261662u, 2021703321u };

private:
    enum ModeBits { kModeFirstGenerator = 1, kModeSecondGenerator = 2, kModeShaping = 4, kModeRequantise = 8 };

    struct Derived
    {
        float gainFactor = 1.0f;      // 10^(gain/20) x 2^(word length - 1)
        float step = 1.0f;            // 2^-(word length - 1)
        float ditherAmplitude = 1.0f;
        NoiseShaper shaper;
        int mode = 0;
        int releaseHold = 0;          // samples
        float releaseFactor = 0.0f;
    };

    struct ChannelState
    {
        double e1, e2;
        uint32_t seed1, seed2;
        int hold;
        float releaseGain;
    };

    void recompute() noexcept;
    void resetChannels() noexcept;

    // Control side.
    float m_gain = 1.0f;
    float m_sampleRate = 44100.0f;
    int m_ditherWordLength = 24;
    int m_wordLength = 24;
    int m_ditherType = 0, m_storedDitherType = 0;
    int m_requantise = 1, m_storedRequantise = 1;
    float m_releaseTime = 0.0f;      // seconds
    int m_perChannelSeeding = 0;
    float m_noiseShapingFrequency = 9000.0f;
    int m_off = 0;
    Derived m_derived;

    DSPSettingsHandOver<Derived> m_handOver;
    // Requests to restart the dither sequence, counted by the control side and
    // honoured by the audio side before its next chunk.
    std::atomic<unsigned> m_resetRequests { 0 };

    // Audio side.
    unsigned m_resetsDone = 0;
    std::unique_ptr<ChannelState[]> m_channels;
};
