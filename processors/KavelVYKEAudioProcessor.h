// The headphone processor ("KavelVYKE"): four filter slots, of which one is
// made active with its gain; the audio passes unchanged.
#pragma once

#include "processors/KavelFilterSlotProcessor.h"

#include <array>
#include <string>

// Threads: message thread for everything but processBlock, which touches
// nothing, and prepareToPlay, which the player calls while no block runs.
class KavelVYKEAudioProcessor : public KavelFilterSlotProcessor
{
public:
    static constexpr int kMaxChannels = 8;
    static constexpr int kChannelBufferSize = 4096;

    KavelVYKEAudioProcessor();
    ~KavelVYKEAudioProcessor() override;

    const juce::String getName() const override { return "KavelVYKE"; }
    // Clears the working buffers of the input channels (at most 8).
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    // The buffer passes unchanged.
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    using juce::AudioProcessor::processBlock;

    // A new editor showing the headphone panel; the caller owns it.
    juce::AudioProcessorEditor* createEditor() override;

    void parameterChanged (int, juce::Value&) override {}

    // Makes slot 0..3 the active one: its name as the filter text, its gain as a
    // linear factor. Unless forced, the slot already active is left alone; a
    // slot outside 0..3 changes nothing. Always 0.
    int setActiveFilter (int slot, bool force);

    // One-shot: stops and says so on the standard error stream.
    void timerCallback() override;

    int getActiveSlot() const noexcept { return activeSlot; }
    double getActiveGain() const noexcept { return gain; }
    double getLevelOffsetFactor() const noexcept { return levelOffsetFactor; }
    const std::string& getActiveFilterText() const noexcept { return activeFilterText; }
    int getNumPreparedChannels() const noexcept { return numChannels; }
    double getPreparedSampleRate() const noexcept { return sampleRate; }
    int getPreparedBlockSize() const noexcept { return blockSize; }
    float* getChannelBuffer (int channel) noexcept;

private:
    // Level offset in dB per slot.
    static const std::array<double, kNumFilterSlots> slotLevelOffsets;

    int numChannels = 0;
    double sampleRate = 44100.0;
    double gain = 1.0;
    double levelOffsetFactor = 0.0;
    int blockSize = 0;
    std::string activeFilterText;
    std::array<std::array<float, kChannelBufferSize>, kMaxChannels> channelBuffers {};
    // No slot is active until the first selection.
    int activeSlot = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KavelVYKEAudioProcessor)
};
