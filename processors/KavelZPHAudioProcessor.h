// The room-correction processor ("KavelZPH"): four filter slots, the selected
// slot's gain applied to the first two channels through a short ramp.
#pragma once

#include "processors/KavelFilterSlotProcessor.h"

#include <atomic>
#include <vector>

// Threads: parameters, state, the editor and the timer on the message thread;
// prepareToPlay on whichever thread the player prepares on (never during
// processBlock); processBlock on the audio thread. What the audio thread needs
// of the parameters (target gain, whether a slot applies) is worked out on the
// message thread and handed over in atomics; the ramp belongs to the audio thread.
class KavelZPHAudioProcessor : public KavelFilterSlotProcessor
{
public:
    KavelZPHAudioProcessor();
    ~KavelZPHAudioProcessor() override;

    const juce::String getName() const override { return "KavelZPH"; }
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    // A new editor showing the four-slot panel; the caller owns it.
    juce::AudioProcessorEditor* createEditor() override;

    // Bypass, the gains and "Preset" set the gain the audio moves towards.
    void parameterChanged (int id, juce::Value& value) override;

    // One-shot: stops and marks the mute as reset.
    void timerCallback() override;

    // Moves the applied gain towards `target` by `step` per frame; `remaining`
    // counts the frames left.
    struct GainRamp
    {
        float current = 1.0f;
        float target = 1.0f;
        float step = 0.0f;
        float remaining = 0.0f;
    };

    // How long the applied gain takes to reach a new target.
    static constexpr double kGainRampSeconds = 0.02;

    // For tests, on the thread that runs processBlock.
    GainRamp getGainRamp() const noexcept { return gainRamp; }
    double getGain() const noexcept { return gain; }
    // The gain the audio moves towards, and whether a slot applies at all.
    float getTargetGain() const noexcept { return targetGain.load (std::memory_order_relaxed); }
    bool isSlotActive() const noexcept { return slotActive.load (std::memory_order_relaxed); }
    bool isMuteReset() const noexcept { return muteReset; }

    // Parameter sets per preset slot, not owned; nothing fills the list unless
    // its owner does. The editor's preset load copies into an entry.
    std::vector<CParamSet*>& getPresets() noexcept { return presets; }

private:
    // Reads Bypass, "Preset" and the selected slot's gain from their mirrors.
    void updateGainTarget();
    void startRampTo (float target) noexcept;

    int numChannels = 0;
    bool muteReset = false;
    double gain = 1.0;
    double sampleRate = 44100.0;
    GainRamp gainRamp;
    std::vector<CParamSet*> presets;

    std::atomic<float> targetGain { 1.0f };
    std::atomic<bool> slotActive { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KavelZPHAudioProcessor)
};
