// Owner of the playback chain: the graph player on the device manager, the
// filter graph with its nodes, and their wiring for the chosen source.
#pragma once

#include "engine/FilterGraph.h"
#include "engine/GraphNodeKind.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <memory>
#include <vector>

struct GraphConnection
{
    juce::uint32 sourceNodeId;
    int sourceChannel;
    juce::uint32 destinationNodeId;
    int destinationChannel;

    bool operator== (const GraphConnection& other) const noexcept
    {
        return sourceNodeId == other.sourceNodeId && sourceChannel == other.sourceChannel
               && destinationNodeId == other.destinationNodeId && destinationChannel == other.destinationChannel;
    }
};

// Source modes of connectGraph.
enum GraphSourceMode
{
    kSourceDeviceInput = 1,
    kSourceFilePlayer = 2
};

// Message thread only; the audio thread runs the graph through the player. It is
// a component only to live where the application's windows expect it; it is not
// shown.
class GraphDocumentComponent : public juce::Component,
                               public juce::ChangeListener
{
public:
    // Registers the player as an audio callback of the device manager (which may
    // be null: no audio).
    GraphDocumentComponent (juce::AudioPluginFormatManager& formatManager, juce::AudioDeviceManager* deviceManager);

    // Closes the device, then detaches and clears the graph.
    ~GraphDocumentComponent() override;

    // Creates the chain's missing nodes (audio input, audio output, file player,
    // equaliser, output stage) and replaces the plug-in node by one made from the
    // description, or removes it for null.
    void createDefaultNodes (const juce::PluginDescription* pluginDescription);

    // Rewires the graph: source (device input for mode 1, the file player for any
    // other) -> equaliser -> [plug-in node] -> output stage -> audio output. False
    // when a connection is refused.
    bool connectGraph (int sourceMode);

    // The connections connectGraph applies for a mode, in order: each link as
    // channel 0 then channel 1.
    std::vector<GraphConnection> getChainConnections (int sourceMode) const;

    // Removes every connection, then adds the list in order; false at the first
    // refused one, keeping those added before it.
    bool applyConnections (const std::vector<GraphConnection>& connections);

    // The node id of a kind (0..4, 5 the plug-in node, 6 the spare that stays 0);
    // any other number gives the equaliser's.
    juce::uint32 getNodeIdForKind (int kind) const;

    // The processor inside the node of kind 0 (file player), 2 (equaliser) or 4
    // (output stage); null for every other kind or when there is none.
    juce::AudioProcessor* getInternalProcessor (int kind) const;

    int getSourceMode() const noexcept { return m_sourceMode; }
    juce::uint32 getAudioInputNodeId() const noexcept { return m_audioInputId; }
    juce::uint32 getAudioOutputNodeId() const noexcept { return m_audioOutputId; }

    // Around a change of the device's rate: stop closes the device and detaches
    // the graph (blocking for 2 x 250 ms); start reattaches it and reopens the
    // last device.
    void startAudio();
    void stopAudio();
    // The two halves of stopAudio without its pauses, for callers that wait in
    // their own way: closing the device and removing the graph's player from it,
    // then taking the graph out of the player.
    void detachFromDevice();
    void detachProcessor();

    FilterGraph& getFilterGraph() noexcept { return *m_filterGraph; }
    juce::AudioProcessorPlayer& getGraphPlayer() noexcept { return *m_player; }

    void changeListenerCallback (juce::ChangeBroadcaster*) override {}

private:

    juce::AudioDeviceManager* m_deviceManager;
    std::unique_ptr<FilterGraph> m_filterGraph;
    std::unique_ptr<juce::AudioProcessorPlayer> m_player;

    juce::uint32 m_audioInputId = 0;
    juce::uint32 m_audioOutputId = 0;
    juce::uint32 m_filePlayerId = 0;
    juce::uint32 m_equalizerId = 0;
    juce::uint32 m_metersId = 0;
    juce::uint32 m_noiseReductionId = 0;
    juce::uint32 m_roomCorrectionId = 0;
    juce::uint32 m_pluginId = 0;
    juce::uint32 m_spareId = 0;
    int m_sourceMode = 0;
};
