// The four-band parametric equaliser of the playback chain ("Equalizer"): 24
// parameters, one KavelEQ kernel per channel, and the factory preset list.
#pragma once

#include "audio/dsp/KavelEQDesign.h"
#include "engine/CKavelProcessor.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class KavelEQ;

// Parameter ids of the equaliser; band n (1..4) uses 5(n-1)+1 .. 5(n-1)+5.
enum EqualizerParam
{
    kEQParamMute = 0,
    kEQParamFirstBand = 1,
    kEQParamLastBand = 20,
    kEQParamPreset = 21,
    kEQParamBypass = 22,
    kEQParamPresetUpdate = 23
};

// The value ids of one band's order, frequency, boost, Q and filter type.
enum EqualizerBandField
{
    kEQFieldOrder = 0,
    kEQFieldFreq = 1,
    kEQFieldBoost = 2,
    kEQFieldQ = 3,
    kEQFieldFilter = 4
};
constexpr int equalizerBandParam (int band, EqualizerBandField field) noexcept { return 5 * band + (int) field + 1; }

// Threads: built, set up and given values on the message thread, where
// parameterChanged and every preset operation run; prepareToPlay on whichever
// thread the framework prepares on (never while processBlock runs); processBlock
// on the audio thread. Kernel settings go through the kernels' own lock-free
// hand-over; the control side serialises its kernel writes with kernelLock,
// which the audio thread never takes.
class KWMEQAudioProcessor : public CKavelProcessor
{
public:
    KWMEQAudioProcessor();
    ~KWMEQAudioProcessor() override;

    //==========================================================================
    const juce::String getName() const override { return "Equalizer"; }
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    // The equaliser's editor; the caller owns it.
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    const juce::String getParameterText (int) override { return {}; }
    using CKavelProcessor::getParameterText;

    int getNumPrograms() override { return 0; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    // The set's "ParamSet" text in the framework's binary XML wrapping. A block
    // that is not such a text, or whose values are not 24 equaliser values in
    // range, leaves the set as it was.
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    //==========================================================================
    void parameterChanged (int id, juce::Value& value) override;
    CKavelError createParameters() override;

    // One-time set-up right after construction: Bypass from kEQEnabled, then
    // the factory presets.
    void initialiseFromSettings();

    static juce::String getFilterTypeName (int type);

    //==========================================================================
    // Factory presets (message thread).

    // Replaces the list with the ".eqp" files of the factory folder, in file
    // name order; an unreadable or invalid file is left out.
    void loadEQPresets();
    // Applies factory preset `slot` to the set, keeping Bypass as it is.
    void loadMenuPreset (int slot);
    // Writes the set as the custom slot's file "MenuPreset16.eqp".
    void storeCustomPreset();

    int getNumPresets() const noexcept { return (int) presets.size(); }
    CParamSet* getPreset (int slot) const noexcept;
    int getCurrentPreset() const noexcept { return currentPreset; }
    // Whether any band value differs from factory preset `slot` (as stored: to
    // single precision); false for a slot with no preset.
    bool bandsDifferFromPreset (int slot) const;
    // The same against any set of the equaliser's values (a preset saved).
    bool bandsDifferFrom (const CParamSet& values) const { return bandsDiffer (*getParamSet(), values, false); }
    // The same for the request threads: reads the values any thread last wrote,
    // and holds the preset list while it compares.
    bool bandsDifferFromPresetFromAnyThread (int slot) const;

    // Takes a state or preset text into the live set when it holds exactly the
    // equaliser's 24 values with their ids and in range; the texts of the set
    // follow the text's. False (nothing changed) otherwise.
    bool applyParamSetText (const juce::String& text);

    // Whether a set holds exactly the equaliser's 24 values, ids 0..23 in
    // order, each a number within what the equaliser accepts.
    static bool isValidEqualizerSet (const CParamSet& set);

    // After the set was filled from outside (a state block, a preset file): the
    // Preset/PresetUpdate pair it now holds is taken as already handled, so its
    // notification does not load a factory preset over the values just read.
    void notePresetSelectionHandled();

    //==========================================================================
    // For the response plot and for tests (message thread): the first kernel's
    // design of band 0..3 from the settings it was given. False without a kernel.
    bool getBandCoefficients (int band, EQSectionRecord (&records)[kEQSectionsPerBand]);
    int getNumKernels();
    // The frequency and Q band 0..3 is designed with (0 for a band that cannot
    // be designed). Message thread.
    double getDesignedFrequency (int band) const;
    double getDesignedQ (int band) const;
    double getPreparedSampleRate() const noexcept { return sampleRate.load (std::memory_order_relaxed); }

private:
    void createKernels (int numChannels);
    // Sends band value `id` (1..20) to every kernel; kernelLock held.
    void sendBandValueToKernels (int id);
    // The highest band frequency a kernel gets at the prepared rate.
    double frequencyLimit() const noexcept;
    void handlePresetSelection();
    static bool bandsDiffer (const CParamSet& live, const CParamSet& preset, bool anyThread);

    std::atomic<double> sampleRate { 44100.0 };
    std::vector<std::unique_ptr<KavelEQ>> kernels;
    int currentPreset = -1;
    std::vector<std::unique_ptr<CParamSet>> presets;
    // Held while the list is replaced (message thread) and while a request
    // thread compares with one of its presets; never by the audio thread.
    mutable std::mutex presetListLock;

    std::mutex kernelLock;

    // The Preset and PresetUpdate values as last seen, so that only a new
    // selection (a new Preset, or PresetUpdate raised to 1) loads a preset.
    int seenPreset = -1;
    int seenPresetUpdate = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KWMEQAudioProcessor)
};
