// The processing graph's container: the framework's graph, and the creation of
// its nodes through the application's plug-in formats.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>

// Message thread only. As a document it only tracks its changed flag and sends
// change messages; it is never loaded or saved.
class FilterGraph : public juce::FileBasedDocument
{
public:
    FilterGraph (juce::AudioPluginFormatManager& formatManager, juce::AudioDeviceManager* deviceManager);
    ~FilterGraph() override;

    juce::AudioProcessorGraph& getGraph() noexcept { return m_graph; }

    // Creates a node from the description at the graph's rate and block size and
    // gives it its channels; returns its id, or 0 (with the "Couldn't create
    // filter" warning) when no format creates it. A null description returns 0.
    juce::uint32 addFilter (const juce::PluginDescription* description);

    juce::AudioProcessorGraph::Node::Ptr getNodeForId (juce::uint32 nodeId) const;

    // Where the creation warning goes: (title, text). By default a message box
    // when a display exists, and a line on the standard error stream.
    using WarningHandler = std::function<void (const juce::String&, const juce::String&)>;
    static void setWarningHandler (WarningHandler handler);

    juce::String getDocumentTitle() override { return "Filter Graph"; }
    juce::Result loadDocument (const juce::File&) override { return juce::Result::fail ("not a file"); }
    juce::Result saveDocument (const juce::File&) override { return juce::Result::fail ("not a file"); }
    juce::File getLastDocumentOpened() override { return {}; }
    void setLastDocumentOpened (const juce::File&) override {}

private:
    juce::AudioPluginFormatManager& m_formatManager;
    juce::AudioProcessorGraph m_graph;
};
