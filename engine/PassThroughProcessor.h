// A processor of the playback chain that leaves the audio as it is, with the
// parameter set of the processor it stands in for: the graph's nodes carry it
// where the real processor is not built in.
#pragma once

#include "engine/CKavelProcessor.h"

// Threads: as CKavelProcessor.
class PassThroughProcessor : public CKavelProcessor
{
public:
    PassThroughProcessor (const juce::String& name, const ParamDefinition* rows, size_t numRows, CParamSet::TableRange range);

    // The one-time set-up: marks the processor set up.
    void initialiseOnce() noexcept { claimOneTimeSetup(); }

    const juce::String getName() const override { return m_name; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 0; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override { writeParamSetState (destData); }
    void setStateInformation (const void* data, int sizeInBytes) override { readParamSetState (data, sizeInBytes); }

    void parameterChanged (int, juce::Value&) override {}
    CKavelError createParameters() override;

private:
    const juce::String m_name;
    const ParamDefinition* const m_rows;
    const size_t m_numRows;
    const CParamSet::TableRange m_range;
};
