// Node creation and channel set-up of the processing graph.
#include "engine/FilterGraph.h"

#include "engine/KavelAudioGraphProcessor.h"

#include <cstdio>

namespace
{
void showWarning (const juce::String& title, const juce::String& text)
{
    std::fprintf (stderr, "Orvane: %s: %s\n", title.toRawUTF8(), text.toRawUTF8());

    // Without a display there is no one to show a window to.
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty())
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, text);
}

FilterGraph::WarningHandler& warningHandler()
{
    static FilterGraph::WarningHandler handler = showWarning;
    return handler;
}
} // namespace

FilterGraph::FilterGraph (juce::AudioPluginFormatManager& formatManager, juce::AudioDeviceManager*)
    : juce::FileBasedDocument (".filtergraph", "*.filtergraph", "Load a filter graph", "Save a filter graph"),
      m_formatManager (formatManager)
{
    setChangedFlag (false);
}

FilterGraph::~FilterGraph()
{
    m_graph.clear();
}

void FilterGraph::setWarningHandler (WarningHandler handler)
{
    warningHandler() = handler != nullptr ? std::move (handler) : WarningHandler (showWarning);
}

juce::uint32 FilterGraph::addFilter (const juce::PluginDescription* description)
{
    if (description == nullptr)
        return 0;

    // Both of the program's formats are called "Internal": each is asked in turn,
    // and the first that knows the name creates the node.
    juce::String error = "No compatible plug-in format exists for this plug-in";
    std::unique_ptr<juce::AudioPluginInstance> instance;

    for (int i = 0; i < m_formatManager.getNumFormats() && instance == nullptr; ++i)
    {
        juce::String formatError;
        instance = m_formatManager.getFormat (i)->createInstanceFromDescription (
            *description, m_graph.getSampleRate(), m_graph.getBlockSize(), formatError);

        if (instance == nullptr && formatError.isNotEmpty())
            error = formatError;
    }

    if (instance == nullptr)
    {
        warningHandler() ("Couldn't create filter", error);
        return 0;
    }

    // The channels are set before the node joins the graph, so that a running
    // graph prepares it with its final layout.
    if (auto* kavelNode = dynamic_cast<KavelAudioGraphProcessor*> (instance.get()))
        kavelNode->attachToGraph (m_graph);
    else
        instance->setPlayConfigDetails (2, m_graph.getTotalNumOutputChannels(), m_graph.getSampleRate(),
                                        m_graph.getBlockSize());

    auto node = m_graph.addNode (std::move (instance));

    if (node == nullptr)
    {
        warningHandler() ("Couldn't create filter", error);
        return 0;
    }

    changed();
    return node->nodeID.uid;
}

juce::AudioProcessorGraph::Node::Ptr FilterGraph::getNodeForId (juce::uint32 nodeId) const
{
    return m_graph.getNodeForId (juce::AudioProcessorGraph::NodeID { nodeId });
}
