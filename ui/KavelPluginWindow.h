// The editor window of one node of the processing graph.
#pragma once

#include "ui/MainWindowCommands.h"

#include <juce_audio_processors/juce_audio_processors.h>

// Message thread only. Every open window is kept in a process-wide list, in the
// order of creation. Its close button only hides it; the next request for the
// same node returns the same window.
class KavelPluginWindow : public juce::DocumentWindow,
                          public MainWindowCommandForwarder
{
public:
    // The node's open window, or a new one over the node's editor; null when
    // the node's processor has no editor.
    static KavelPluginWindow* getWindowFor (juce::AudioProcessorGraph::Node* node);

    // Deletes every open window of the node with this id.
    static void closeWindowsFor (juce::AudioProcessorGraph::NodeID nodeId);

    // Deletes every open window, then lets pending messages for them run out.
    static void closeAllWindows();

    static int getNumOpenWindows();

    // Takes the editor; placed where the node's editor was last ("uiLastX",
    // "uiLastY", kept on a visible screen) and shown.
    KavelPluginWindow (juce::AudioProcessorEditor* editor, juce::AudioProcessorGraph::Node* node);
    ~KavelPluginWindow() override;

    juce::AudioProcessorGraph::Node* getOwnerNode() const noexcept { return m_ownerNode; }

    void moved() override;
    void closeButtonPressed() override;
    void paint (juce::Graphics& g) override;

private:
    juce::AudioProcessorGraph::Node* m_ownerNode;
    const bool m_isGeneric = false;
};
