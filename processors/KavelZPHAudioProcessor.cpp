// The room-correction processor: its parameters and its gain path.
#include "processors/KavelZPHAudioProcessor.h"
#include "processors/KavelZPHAudioProcessorEditor.h"

#include "app/CAppSettings.h"

#include <cmath>

KavelZPHAudioProcessor::KavelZPHAudioProcessor()
    : KavelFilterSlotProcessor (kZPHParams)
{
    createParameters();
    updateGainTarget();
}

KavelZPHAudioProcessor::~KavelZPHAudioProcessor()
{
    stopTimer();
    presets.clear();
}

juce::AudioProcessorEditor* KavelZPHAudioProcessor::createEditor()
{
    auto* editor = new KavelZPHAudioProcessorEditor (this);
    editor->showPanel (1);
    return editor;
}

void KavelZPHAudioProcessor::timerCallback()
{
    stopTimer();
    muteReset = true;
}

void KavelZPHAudioProcessor::prepareToPlay (double newSampleRate, int)
{
    numChannels = getTotalNumInputChannels();
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;

    auto* set = getParamSet();
    auto& bypass = *set->getParamValue (kSlotParamBypass);
    const bool b = (bool) bypass.getValueFromAnyThread();

    for (int id = kSlotParamFirstGain; id <= kSlotParamPreset; ++id)
        parameterChanged (id, *set->getParamValue ((unsigned int) id));

    bypass.setValue (b);

    // A new stream starts at the target, as nothing sounded before it.
    const float target = targetGain.load (std::memory_order_relaxed);
    gainRamp = { target, target, 0.0f, 0.0f };
    gain = target;
}

void KavelZPHAudioProcessor::parameterChanged (int id, juce::Value&)
{
    if (id == kSlotParamBypass || (id >= kSlotParamFirstGain && id <= kSlotParamPreset))
        updateGainTarget();
}

void KavelZPHAudioProcessor::updateGainTarget()
{
    auto* set = getParamSet();
    const auto read = [set] (int id) { return set->getParamValue ((unsigned int) id)->getValueFromAnyThread(); };

    const int slot = (int) read (kSlotParamPreset);
    const bool bypassed = (bool) read (kSlotParamBypass);
    const bool active = ! bypassed && juce::isPositiveAndBelow (slot, kNumFilterSlots);
    double target = 1.0;

    if (active)
    {
        const double decibels = (double) read (gainParamOf (slot));

        if (std::isfinite (decibels))
            target = decibelsToGain (juce::jlimit ((double) table[(size_t) gainParamOf (slot)].minimum,
                                                   (double) table[(size_t) gainParamOf (slot)].maximum, decibels));
    }

    targetGain.store ((float) target, std::memory_order_relaxed);
    slotActive.store (active, std::memory_order_relaxed);
}

void KavelZPHAudioProcessor::startRampTo (float target) noexcept
{
    const float frames = (float) juce::jmax (1.0, std::round (sampleRate * kGainRampSeconds));
    gainRamp.target = target;
    gainRamp.step = (target - gainRamp.current) / frames;
    gainRamp.remaining = frames;
}

void KavelZPHAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // Bypass, the user's bypass mode and DSD over PCM frames (which scaling would
    // corrupt) pass bit for bit; so does a set with no slot selected. The gain
    // then counts as unity, so the next slot ramps in from there.
    if (isBypassed() || CAppSettings::getBypassModeForAudio() || CAppSettings::getDsdEnabledForAudio()
        || ! slotActive.load (std::memory_order_relaxed))
    {
        gainRamp = {};
        gain = 1.0;
        return;
    }

    const float target = targetGain.load (std::memory_order_relaxed);

    if (target != gainRamp.target)
        startRampTo (target);

    const int n = buffer.getNumSamples();
    const int channels = juce::jmin (2, buffer.getNumChannels());

    if (gainRamp.remaining > 0.0f)
    {
        float* samples[2] = { nullptr, nullptr };

        for (int c = 0; c < channels; ++c)
            samples[c] = buffer.getWritePointer (c);

        // One step per frame; each frame takes the gain reached at it.
        for (int i = 0; i < n; ++i)
        {
            if (gainRamp.remaining > 0.0f)
            {
                // Counted back from the target rather than summed up, so that
                // rounding does not pile up into a jump at the end.
                gainRamp.remaining -= 1.0f;
                gainRamp.current = gainRamp.remaining <= 0.0f ? gainRamp.target
                                                               : gainRamp.target - gainRamp.step * gainRamp.remaining;
            }

            for (int c = 0; c < channels; ++c)
                samples[c][i] *= gainRamp.current;
        }

        if (gainRamp.remaining <= 0.0f)
            gain = gainRamp.current;
    }
    else
    {
        const auto g = (float) gain;

        if (g != 1.0f && ! buffer.hasBeenCleared())
            for (int c = 0; c < channels; ++c)
            {
                if (g == 0.0f)
                    buffer.clear (c, 0, n);
                else
                    buffer.applyGain (c, 0, n, g);
            }
    }

    for (int c = getTotalNumInputChannels(); c < getTotalNumOutputChannels() && c < buffer.getNumChannels(); ++c)
        buffer.clear (c, 0, n);
}
