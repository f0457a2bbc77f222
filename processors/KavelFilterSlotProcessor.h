// What the room-correction and headphone processors share: an 11-value set of
// four filter slots (a file path and a gain each), the selected slot and a
// bypass switch; state blobs that only a fitting set passes; a one-shot timer.
#pragma once

#include "app/KavelConstants.h"
#include "engine/CKavelProcessor.h"

#include <array>

// Threads: built, given state and destroyed on the message thread; the derived
// processors say what runs on the audio thread.
class KavelFilterSlotProcessor : public CKavelProcessor,
                                 public juce::Timer
{
public:
    using Table = std::array<ParamDefinition, kNumFilterSlotParams>;

    explicit KavelFilterSlotProcessor (const Table& parameterTable);
    ~KavelFilterSlotProcessor() override;

    void releaseResources() override {}
    bool hasEditor() const override { return true; }

    int getNumParameters() override { return kNumFilterSlotParams; }
    const juce::String getParameterText (int) override { return {}; }
    using CKavelProcessor::getParameterText;
    void setParameter (int, float) override {}

    int getNumPrograms() override { return 0; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    // The set's "ParamSet" text in the framework's binary XML wrapping. A block
    // that is not this processor's set (no XML, another processor's name, values
    // that do not fit the table) leaves every value as it was.
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    // The table's values, value 10 at the integer 0; code 0. Called once, last
    // in each derived constructor.
    CKavelError createParameters() override;

    // Takes a "ParamSet" text into the live set when it fits this processor
    // (see fitsParameterTable; a ProcessorName, where the text has one, must be
    // getName()). False, with nothing changed, otherwise.
    bool applyParamSetText (const juce::String& text);

    // Whether a set holds exactly the table's 11 values in order: Bypass 0 or 1,
    // four texts, four finite gains within the table's range, "Preset" -1..3
    // and value 10 within 0 and the table's maximum.
    bool fitsParameterTable (const CParamSet& set) const;

    juce::String getFilterName() const { return filterName; }

    // A slot's gain in dB as a linear factor, 10^(dB/20).
    static double decibelsToGain (double decibels) noexcept;

    // The file-slot values of a slot 0..3.
    static int nameParamOf (int slot) noexcept { return kSlotParamFirstName + slot; }
    static int gainParamOf (int slot) noexcept { return kSlotParamFirstGain + slot; }

protected:
    const Table& table;
    // Nothing assigns it; kept for getFilterName.
    juce::String filterName;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KavelFilterSlotProcessor)
};
