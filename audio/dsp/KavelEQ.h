// Four-band equaliser kernel: each band a cascade of up to four state-space
// sections, changing its settings without clicks (glides, fades, state
// re-mapping). The equaliser processor runs one per channel.
#pragma once

#include "audio/dsp/DSPSettingsHandOver.h"
#include "audio/dsp/DSPplugin.h"
#include "audio/dsp/KavelEQDesign.h"

#include <memory>

// Threads: as DSPplugin. setParameter, setSampleRate and getParameter keep the
// requested settings on the control side and publish them whole; process
// takes the newest at the start of every 32-frame chunk.
class KavelEQ : public DSPplugin
{
public:
    static constexpr int kNumBands = 4;

    // Parameter ids: 0 switches the whole equaliser off; band b (0..3) owns the
    // ids 8b+1 .. 8b+8, the field below plus 8b.
    enum ParameterId
    {
        kParamAllOff = 0,
        kParamType = 1,      // 0..14, EQBandType
        kParamFrequency = 2, // Hz
        kParamGain = 3,      // dB
        kParamQ = 4,
        kParamOrder = 5,     // 1..4
        kParamRipple = 6,    // dB
        kParamStopBand = 7,  // dB
        kParamOn = 8,        // 0 switches the band off
        kParamLast = 32
    };
    static constexpr int bandParameter (int band, ParameterId field) noexcept { return 8 * band + (int) field; }

    // Transition state of a band.
    enum Transition { kSteady = 0, kGlide = 1, kFadeOut = 2, kFadeIn = 3 };

    // Per-step factors and increments of the gliding settings at one rate.
    struct GlideSteps
    {
        float frequencyUp, frequencyDown, qUp, qDown, gain, ripple, stopBand;
    };

    KavelEQ();
    ~KavelEQ() override;

    using DSPplugin::process;

    void setSampleRate (float rate) override;
    void process (const double* in, double* out, int frames) override;
    void reset() override;
    void setParameter (int id, const float* value) override;
    // id 0..3: designs that band from its requested settings and writes four
    // EQSectionRecord to out, for drawing its response; other ids write nothing.
    void getParameter (int id, void* out) override;

    static GlideSteps glideStepsFor (float rate) noexcept;

    // What the audio side is running, for whoever calls process (tests,
    // diagnostics): a band's transition state and the settings its
    // coefficients were last designed from.
    Transition getTransition (int band) const noexcept;
    EQBandRecord getCurrentSettings (int band) const noexcept;

private:
    struct Settings
    {
        EQBandRecord bands[kNumBands];
        GlideSteps steps;
    };

    struct BandState
    {
        EQBandRecord current;
        EQStateSpaceSection design[kEQSectionsPerBand];
        EQStateSpaceSection active[kEQSectionsPerBand];
        double s1[kEQSectionsPerBand], s2[kEQSectionsPerBand], last[kEQSectionsPerBand];
        int16_t transition;
        // A fade step moves the active coefficients in one go; the audio
        // reaches them over the following chunk, from these.
        EQStateSpaceSection rampFrom[kEQSectionsPerBand];
        bool ramping;
    };

    struct ChannelState
    {
        BandState bands[kNumBands];
        int16_t nextBand;
    };

    void updateBandType (int band) noexcept;
    void publish() noexcept;
    static void advanceBand (BandState& band, const EQBandRecord& requested, const GlideSteps& steps) noexcept;
    static void runBand (BandState& band, double* samples, int frames, int stride) noexcept;

    // Control side: what the caller asked for.
    EQBandRecord m_requested[kNumBands];
    int m_requestedType[kNumBands] {};
    int m_bandOff[kNumBands] {};
    int m_allOff = 0;
    GlideSteps m_steps;

    DSPSettingsHandOver<Settings> m_handOver;

    // Audio side.
    std::unique_ptr<ChannelState[]> m_channels;
};
