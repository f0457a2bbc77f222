// The headphone processor: its parameters and its active slot.
#include "processors/KavelVYKEAudioProcessor.h"
#include "processors/KavelVYKEAudioProcessorEditor.h"

#include <cstdio>

// Copies the chosen filter slot out of the parameter set, so that its name and gain can be read as
// plain values. setActiveFilter takes the copy when called; a later change of a parameter counts
// only after a forced call for that slot. prepareToPlay stores the format apart from this and
// selects no slot.
const std::array<double, kNumFilterSlots> KavelVYKEAudioProcessor::slotLevelOffsets { 0.0, 0.0, 0.0, 0.0 };

KavelVYKEAudioProcessor::KavelVYKEAudioProcessor()
    : KavelFilterSlotProcessor (kVYKEParams)
{
    createParameters();
}

KavelVYKEAudioProcessor::~KavelVYKEAudioProcessor()
{
    stopTimer();
}

juce::AudioProcessorEditor* KavelVYKEAudioProcessor::createEditor()
{
    auto* editor = new KavelVYKEAudioProcessorEditor (this);
    editor->showPanel (1);
    return editor;
}

void KavelVYKEAudioProcessor::timerCallback()
{
    stopTimer();
    std::fprintf (stderr, "Kavel HP: reset mute:\n");
    std::fflush (stderr);
}

void KavelVYKEAudioProcessor::prepareToPlay (double newSampleRate, int samplesPerBlock)
{
    blockSize = samplesPerBlock;
    sampleRate = newSampleRate;
    numChannels = juce::jlimit (0, kMaxChannels, getTotalNumInputChannels());

    // Each buffer is cleared over its full 4096 samples, whatever the block size.
    for (int c = 0; c < numChannels; ++c)
        channelBuffers[(size_t) c].fill (0.0f);
}

float* KavelVYKEAudioProcessor::getChannelBuffer (int channel) noexcept
{
    return juce::isPositiveAndBelow (channel, kMaxChannels) ? channelBuffers[(size_t) channel].data() : nullptr;
}

int KavelVYKEAudioProcessor::setActiveFilter (int slot, bool force)
{
    // activeSlot starts at -1, so the first selection passes without force.
    if (! force && slot == activeSlot)
        return 0;

    if (! juce::isPositiveAndBelow (slot, kNumFilterSlots))
        return 0;

    auto* set = getParamSet();
    // An offset of 0 dB is a factor of 1, which leaves 0 here.
    levelOffsetFactor = 1.0 - decibelsToGain (slotLevelOffsets[(size_t) slot]);
    activeFilterText = set->getParamValue ((unsigned int) nameParamOf (slot))->getValue().toString().toStdString();
    gain = decibelsToGain ((double) set->getParamValue ((unsigned int) gainParamOf (slot))->getValue());
    activeSlot = slot;
    return 0;
}
