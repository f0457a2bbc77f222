// Base classes of the player's audio processors (file player, equaliser, output
// stage) and their editors: the framework's processor joined to a CParamSet.
#pragma once

#include "engine/CParamSet.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>

// Threads: built and destroyed on the message thread; parameterChanged arrives
// there; processBlock on the audio thread; the parameter queries from any
// thread (they read the values' mirrors).
//
// The parameter queries below are the framework's legacy parameter virtuals,
// overridden with the program's meaning: the index is a position for names and
// an id for values, and values are not normalised. No AudioProcessorParameter
// objects are published; the graph node forwards what the framework needs.
class CKavelProcessor : public juce::AudioProcessor,
                        public juce::ChangeBroadcaster
{
public:
    CKavelProcessor();
    ~CKavelProcessor() override;

    CParamSet* getParamSet() const noexcept { return m_paramSet.get(); }

    // Called by the set on the message thread when a value changed.
    virtual void parameterChanged (int id, juce::Value& value) = 0;
    // Builds the set (createParamSetFromTable); called once, last in each
    // derived constructor.
    virtual CKavelError createParameters() = 0;

    // The overloads with a maximum length stay the framework's (they call these).
    using juce::AudioProcessor::getParameterName;
    using juce::AudioProcessor::getParameterText;

    int getNumParameters() override;
    const juce::String getParameterName (int index) override;
    float getParameter (int id) override;
    const juce::String getParameterText (int id) override;
    void setParameter (int id, float newValue) override;

    // What every processor of the chain answers alike: numbered stereo channels,
    // no tail, no MIDI.
    const juce::String getInputChannelName (int index) const override { return juce::String (index + 1); }
    const juce::String getOutputChannelName (int index) const override { return juce::String (index + 1); }
    bool isInputChannelStereoPair (int) const override { return true; }
    bool isOutputChannelStereoPair (int) const override { return true; }
    bool silenceInProducesSilenceOut() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }

    bool isBypassed() const noexcept { return m_bypassed.load (std::memory_order_acquire); }
    void setBypassed (bool shouldBeBypassed) noexcept { m_bypassed.store (shouldBeBypassed, std::memory_order_release); }
    bool isSetupDone() const noexcept { return m_setupDone.load (std::memory_order_acquire); }

protected:
    // For each derived processor's one-time set-up: true exactly once, and the
    // set-up flag is set from then on.
    bool claimOneTimeSetup() noexcept { return ! m_setupDone.exchange (true, std::memory_order_acq_rel); }

    // The body of createParameters: a set owned by this processor, named after
    // getName, one value per table row, listened to.
    CKavelError createParamSetFromTable (const ParamDefinition* rows, size_t numRows, CParamSet::TableRange range);
    template <size_t N>
    CKavelError createParamSetFromTable (const std::array<ParamDefinition, N>& rows, CParamSet::TableRange range)
    {
        return createParamSetFromTable (rows.data(), N, range);
    }

    // State blobs: the set's "ParamSet" text in the framework's binary XML wrapping.
    void writeParamSetState (juce::MemoryBlock& destData) const;
    // Reads the blob into the live set; a blob that does not read back leaves the
    // set as it was and returns the reader's code (3 for a blob that is no XML).
    CKavelError readParamSetState (const void* data, int sizeInBytes);

private:
    // The value of the last value whose id matches, read from its mirror.
    const CParamValue* findLastValueWithId (int id) const noexcept;

    std::unique_ptr<CParamSet> m_paramSet;
    std::atomic<bool> m_setupDone { false };
    std::atomic<bool> m_bypassed { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CKavelProcessor)
};

// Base of the processors' editors. Threads: message thread only.
class CKavelProcessorEditor : public juce::AudioProcessorEditor,
                              public juce::ChangeListener
{
public:
    explicit CKavelProcessorEditor (CKavelProcessor* owner);
    // Detaches the editor from its processor's set if it is still attached.
    ~CKavelProcessorEditor() override;

    virtual void setPanelSize (int width, int height);
    virtual void parameterChanged (int id, juce::Value& value);
    // Switches to one of the editor's panels; whether it did.
    virtual bool showPanel (int panel) = 0;

protected:
    // Starts and stops parameter notifications to this editor.
    void attachToParamSet();
    void detachFromParamSet();

    CKavelProcessor& getKavelProcessor() const noexcept { return m_owner; }

private:
    CKavelProcessor& m_owner;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CKavelProcessorEditor)
};
