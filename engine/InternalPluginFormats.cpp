// Creation of the graph's nodes by description name.
#include "engine/InternalPluginFormats.h"

#include "engine/KavelAudioGraphProcessor.h"

using IOProcessor = juce::AudioProcessorGraph::AudioGraphIOProcessor;

// Names must match exactly, including case, and the first match wins. Only its position reaches
// createNode, so each format's list order and its createNode must agree.
std::unique_ptr<juce::AudioPluginInstance> NamedNodeFormat::createNodeForDescription (
    const juce::PluginDescription& description) const
{
    if (description.name.isEmpty())
        return nullptr;

    for (size_t i = 0; i < m_descriptions.size(); ++i)
        if (m_descriptions[i].name == description.name)
            return createNode (i);

    return nullptr;
}

// The rate and block size are not used here. The callback runs before this method returns, with
// either a node or an error text.
void NamedNodeFormat::createPluginInstance (const juce::PluginDescription& description, double, int,
                                            PluginCreationCallback callback)
{
    auto node = createNodeForDescription (description);
    // Worked out before the callback line, because moving the node leaves it null.
    const auto error = node == nullptr ? "No compatible plug-in format exists for this plug-in" : juce::String();
    callback (std::move (node), error);
}

//==============================================================================
KavelInternalPluginFormat::KavelInternalPluginFormat (juce::AudioDeviceManager*)
    : m_kinds { kGraphNodeFilePlayer, kGraphNodeNoiseReduction, kGraphNodeEqualizer, kGraphNodeMeters,
                kGraphNodeRoomCorrection }
{
    // Filled in the order of m_kinds, so one index serves both lists.
    for (auto kind : m_kinds)
    {
        juce::PluginDescription description;
        KavelAudioGraphProcessor::fillInDescriptionForKind (kind, description);
        m_descriptions.push_back (description);
    }
}

const juce::PluginDescription& KavelInternalPluginFormat::getDescriptionForKind (int kind) const
{
    // Kinds outside 0..4 have no description; they get the first.
    const auto it = std::find (m_kinds.begin(), m_kinds.end(), kind);
    // Position and kind differ: kind 4 (meters) is at position 3 and kind 3 (room correction) at
    // position 4.
    return m_descriptions[it != m_kinds.end() ? (size_t) std::distance (m_kinds.begin(), it) : 0];
}

std::unique_ptr<juce::AudioPluginInstance> KavelInternalPluginFormat::createNode (size_t index) const
{
    return std::make_unique<KavelAudioGraphProcessor> (m_kinds[index]);
}

//==============================================================================
InternalPluginFormat::InternalPluginFormat (juce::AudioDeviceManager*)
{
    // Temporary processors, made only so that the framework fills in its own names for the two
    // nodes.
    IOProcessor output (IOProcessor::audioOutputNode);
    IOProcessor input (IOProcessor::audioInputNode);
    m_descriptions.resize (3);
    output.fillInPluginDescription (m_descriptions[0]);
    input.fillInPluginDescription (m_descriptions[1]);
}

std::unique_ptr<juce::AudioPluginInstance> InternalPluginFormat::createNode (size_t index) const
{
    // The positions follow the constructor: 0 is the output, 1 the input.
    if (index == 0)
        return std::make_unique<IOProcessor> (IOProcessor::audioOutputNode);

    if (index == 1)
        return std::make_unique<IOProcessor> (IOProcessor::audioInputNode);

    return nullptr;
}
