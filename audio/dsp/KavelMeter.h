// Meter kernel of the output stage: ripple-free power level, true-peak level
// with hold and release, and a count of overs, for one channel.
#pragma once

#include "audio/dsp/DSPSettingsHandOver.h"
#include "audio/dsp/DSPplugin.h"

#include <atomic>
#include <cstdint>
#include <memory>

// Threads: as DSPplugin; in addition getParameter (the read-and-clear of the
// levels) may run on any one thread while process runs: the levels since the
// last read are kept in atomics.
class KavelMeter : public DSPplugin
{
public:
    enum ParameterId
    {
        kParamReleaseTime = 0, // milliseconds
        kParamHoldTime = 1     // seconds
    };

    // What getParameter (0, out) writes per channel.
    struct Reading
    {
        float powerDb;  // highest mean square since the last read, dB
        float peakDb;   // highest true-peak envelope since the last read, dB
        int32_t overs;  // runs of samples at or above full scale
    };

    KavelMeter();
    ~KavelMeter() override;

    void setSampleRate (float rate) override;
    // The audio passes unchanged; out may be null.
    void process (const double* in, double* out, int frames) override;
    void process (const float* in, float* out, int frames) override;
    void reset() override;
    void setParameter (int id, const float* value) override;
    // id 0: one Reading per channel, then those levels start again from
    // nothing; other ids write nothing.
    void getParameter (int id, void* out) override;

    // Which all-pass tables serve a rate: 0 up to 60 kHz, 1 up to 120 kHz,
    // 2 up to 240 kHz, 3 above.
    static int rateClass (float rate) noexcept;

private:
    struct Coefficients
    {
        float powerAttack = 1.0f;
        float powerRelease = 1.0f;
        int tables = 0;
        float peakRelease = 1.0f;
        unsigned hold = 0;
    };

    struct ChannelState
    {
        float powerEnvelope;
        double historyA[8];
        double historyB[9];

        float window[31];
        float peakEnvelope;
        int overFlag;
        int holdCounter;
    };

    struct Levels
    {
        std::atomic<uint32_t> power { 0 }; // float bits; never negative
        std::atomic<uint32_t> peak { 0 };
        std::atomic<int32_t> overs { 0 };
    };

    void recompute() noexcept;
    void runPower (ChannelState& state, const Coefficients& k, const double* in, int frames, int stride, float& highest) noexcept;
    void runPeak (ChannelState& state, const Coefficients& k, const double* in, int frames, int stride, float& highest, int& overs) noexcept;

    // Control side.
    float m_sampleRate = 44100.0f;
    float m_releaseTime = 0.0f; // seconds
    float m_holdTime = 0.0f;    // seconds

    DSPSettingsHandOver<Coefficients> m_handOver;

    // Audio side, and the levels shared with the reader.
    std::unique_ptr<ChannelState[]> m_channels;
    std::unique_ptr<Levels[]> m_levels;
};
