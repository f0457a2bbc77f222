// A node of the processing graph: holds the processor of its kind and forwards
// the framework's processor calls to it.
#pragma once

#include "engine/CKavelProcessor.h"
#include "engine/GraphNodeKind.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// Threads: built, attached and configured on the message thread; processBlock
// on the audio thread.
class KavelAudioGraphProcessor : public juce::AudioPluginInstance
{
public:
    // Kinds 0, 2 and 4 create their processor and run its one-time set-up; other
    // kinds hold none and pass audio through.
    explicit KavelAudioGraphProcessor (int kind);
    ~KavelAudioGraphProcessor() override;

    int getKind() const noexcept { return m_kind; }

    // The node's processor; null for kinds without one.
    CKavelProcessor* getInnerProcessor() const noexcept { return m_processor.get(); }

    // Records the graph the node was added to and takes its channel layout.
    void attachToGraph (juce::AudioProcessorGraph& graph);
    juce::AudioProcessorGraph* getGraph() const noexcept { return m_graph; }

    // The name of a kind, empty outside 0..4; and its short name for channels.
    static juce::String getKindName (int kind);
    static juce::String getKindShortName (int kind);

    // The description a node of this kind gives, without creating one.
    static void fillInDescriptionForKind (int kind, juce::PluginDescription& description, int numInputs = 2,
                                          int numOutputs = 2);

    const juce::String getName() const override { return getKindName (m_kind); }
    void fillInPluginDescription (juce::PluginDescription& description) const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioPluginInstance::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    // The program's parameter queries, answered by the processor.
    using juce::AudioPluginInstance::getParameterName;
    using juce::AudioPluginInstance::getParameterText;
    int getNumParameters() override;
    const juce::String getParameterName (int index) override;
    float getParameter (int id) override;
    const juce::String getParameterText (int id) override;
    void setParameter (int id, float newValue) override;

    const juce::String getInputChannelName (int index) const override;
    const juce::String getOutputChannelName (int index) const override;
    bool isInputChannelStereoPair (int index) const override;
    bool isOutputChannelStereoPair (int index) const override;

private:
    const int m_kind;
    juce::AudioProcessorGraph* m_graph = nullptr;
    std::unique_ptr<CKavelProcessor> m_processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KavelAudioGraphProcessor)
};
