// Building, wiring and starting the playback chain.
#include "engine/GraphDocumentComponent.h"

#include "engine/InternalPluginFormats.h"
#include "engine/KavelAudioGraphProcessor.h"

using Graph = juce::AudioProcessorGraph;

namespace
{
// Lets the device and the framework settle between closing a device and its
// next use.
constexpr int kSettleMs = 250;
} // namespace

// The node ids all start at 0, so until createDefaultNodes runs the player has an empty graph to
// play. The player is declared after the graph and is therefore destroyed before it.
GraphDocumentComponent::GraphDocumentComponent (juce::AudioPluginFormatManager& formatManager,
                                                juce::AudioDeviceManager* deviceManager)
    : m_deviceManager (deviceManager),
      m_filterGraph (std::make_unique<FilterGraph> (formatManager, deviceManager)),
      m_player (std::make_unique<juce::AudioProcessorPlayer>())
{
    // The player gets its graph before it is registered with the device manager, so the first
    // device callback already finds a processor.
    m_player->setProcessor (&m_filterGraph->getGraph());

    if (m_deviceManager != nullptr)
        m_deviceManager->addAudioCallback (m_player.get());
}

GraphDocumentComponent::~GraphDocumentComponent()
{
    // The order matters: the device stops calling the player first, then the player lets go of the
    // graph, and only then are the nodes deleted. Clearing earlier could delete processors that a
    // block is still using.
    detachFromDevice();
    juce::Thread::sleep (kSettleMs);
    detachProcessor();
    m_filterGraph->getGraph().clear();
}

void GraphDocumentComponent::detachFromDevice()
{
    if (m_deviceManager != nullptr)
    {
        // Closing the device keeps its names in the manager's setup, and startAudio relies on them
        // to reopen it.
        m_deviceManager->closeAudioDevice();
        m_deviceManager->removeAudioCallback (m_player.get());
    }
}

void GraphDocumentComponent::detachProcessor()
{
    m_player->setProcessor (nullptr);
}

void GraphDocumentComponent::stopAudio()
{
    detachFromDevice();
    juce::Thread::sleep (kSettleMs);
    detachProcessor();
    juce::Thread::sleep (kSettleMs);
}

void GraphDocumentComponent::startAudio()
{
    // Handing over a graph the player already has changes nothing, and neither does adding a
    // callback twice, so this also works after detachFromDevice alone.
    m_player->setProcessor (&m_filterGraph->getGraph());

    if (m_deviceManager != nullptr)
    {
        m_deviceManager->addAudioCallback (m_player.get());
        const auto setup = m_deviceManager->getAudioDeviceSetup();

        // With both names empty there is no last device to restart, so the manager stays closed
        // and the player merely remains registered.
        if (setup.outputDeviceName.isNotEmpty() || setup.inputDeviceName.isNotEmpty())
            m_deviceManager->restartLastAudioDevice();
    }
}

// May be called again: chain nodes that exist keep their ids, and only the plug-in node is
// replaced. Removing that node also drops its connections and nothing is wired here, so
// connectGraph has to follow.
void GraphDocumentComponent::createDefaultNodes (const juce::PluginDescription* pluginDescription)
{
    // These two local formats only supply descriptions; the nodes themselves come from the format
    // manager inside addFilter. They must outlive the table below, which points into their lists.
    InternalPluginFormat internalFormat;
    KavelInternalPluginFormat kavelFormat;
    auto& graph = m_filterGraph->getGraph();

    {
        // A graph that no device has run yet has no outputs; the chain is stereo
        // at least, or it could not be wired until a device ran. The player runs
        // the graph under its callback lock, so the layout never changes under a
        // block being rendered.
        const juce::ScopedLock lock (graph.getCallbackLock());
        // For example, 0 outputs become 2, while a graph that already has 6 keeps 6.
        const auto numOutputs = juce::jmax (2, graph.getTotalNumOutputChannels());
        graph.setPlayConfigDetails (2, numOutputs, graph.getSampleRate(), graph.getBlockSize());
    }

    const std::pair<juce::uint32*, const juce::PluginDescription*> chain[] = {
        { &m_audioInputId, &internalFormat.getAudioInputDescription() },
        { &m_audioOutputId, &internalFormat.getAudioOutputDescription() },
        { &m_filePlayerId, &kavelFormat.getDescriptionForKind (kGraphNodeFilePlayer) },
        { &m_equalizerId, &kavelFormat.getDescriptionForKind (kGraphNodeEqualizer) },
        { &m_metersId, &kavelFormat.getDescriptionForKind (kGraphNodeMeters) },
    };

    // An id of 0 means missing. addFilter also returns 0 on failure, so a node that could not be
    // created is tried again at the next call.
    for (const auto& [id, description] : chain)
        if (*id == 0)
            *id = m_filterGraph->addFilter (description);

    if (m_pluginId != 0)
    {
        if (graph.removeNode (Graph::NodeID { m_pluginId }) != nullptr)
            m_filterGraph->changed();

        // Reset before the new node is made, so that a null description or a failed creation
        // leaves 0 and getChainConnections links the equaliser straight to the output stage.
        m_pluginId = 0;
    }

    if (pluginDescription != nullptr)
        m_pluginId = m_filterGraph->addFilter (pluginDescription);

    // The audio-output node takes the graph's output channels as its inputs: the
    // framework sets that whenever the graph is rebuilt.
}

bool GraphDocumentComponent::connectGraph (int sourceMode)
{
    // Stored before wiring, so getSourceMode reports the requested mode even when a connection is
    // refused.
    m_sourceMode = sourceMode;
    return applyConnections (getChainConnections (sourceMode));
}

// Computed from the stored ids alone, without touching the graph. With file player 3, equaliser 4,
// output stage 5, audio output 2 and plug-in 6, the links are 3-4, 4-6, 6-5 and 5-2, giving eight
// connections; without the plug-in they are 3-4, 4-5 and 5-2, giving six.
std::vector<GraphConnection> GraphDocumentComponent::getChainConnections (int sourceMode) const
{
    const auto source = sourceMode == kSourceDeviceInput ? m_audioInputId : m_filePlayerId;

    std::vector<std::pair<juce::uint32, juce::uint32>> links { { source, m_equalizerId } };

    if (m_pluginId != 0)
    {
        links.push_back ({ m_equalizerId, m_pluginId });
        links.push_back ({ m_pluginId, m_metersId });
    }
    else
    {
        links.push_back ({ m_equalizerId, m_metersId });
    }

    links.push_back ({ m_metersId, m_audioOutputId });

    std::vector<GraphConnection> connections;

    for (const auto& [from, to] : links)
        for (int channel = 0; channel < 2; ++channel)
            connections.push_back ({ from, channel, to, channel });

    return connections;
}

bool GraphDocumentComponent::applyConnections (const std::vector<GraphConnection>& connections)
{
    auto& graph = m_filterGraph->getGraph();

    // The rendering sequence is rebuilt once, after the last change, so that the
    // audio thread never plays a half-wired chain.
    for (auto existing = graph.getConnections(); ! existing.empty(); existing = graph.getConnections())
    {
        // The asynchronous rebuild needs the message loop, which cannot run before this method
        // returns. The list is fetched anew each round because getConnections returns a copy.
        graph.removeConnection (existing.front(), Graph::UpdateKind::async);
        m_filterGraph->changed();
    }

    for (size_t i = 0; i < connections.size(); ++i)
    {
        const auto& c = connections[i];
        const Graph::Connection connection { { Graph::NodeID { c.sourceNodeId }, c.sourceChannel },
                                             { Graph::NodeID { c.destinationNodeId }, c.destinationChannel } };
        // Of six connections, indices 0 to 4 only request a rebuild and index 5 performs it at
        // once, so the new chain is in place on return. An empty list has no last entry, and the
        // rebuild requested by the removals then runs later.
        const auto last = i + 1 == connections.size();

        // The graph refuses an unknown node id, a channel the node lacks, or a connection it
        // already has.
        if (! graph.addConnection (connection, last ? Graph::UpdateKind::sync : Graph::UpdateKind::async))
            return false;

        m_filterGraph->changed();
    }

    return true;
}

// Kinds 1 and 3 give 0, since createDefaultNodes makes no nodes for them.
juce::uint32 GraphDocumentComponent::getNodeIdForKind (int kind) const
{
    switch (kind)
    {
        case kGraphNodeFilePlayer: return m_filePlayerId;
        case kGraphNodeNoiseReduction: return m_noiseReductionId;
        case kGraphNodeRoomCorrection: return m_roomCorrectionId;
        case kGraphNodeMeters: return m_metersId;
        case kGraphNodePlugin: return m_pluginId;
        case kGraphNodeSpare: return m_spareId;
        default: return m_equalizerId;
    }
}

juce::AudioProcessor* GraphDocumentComponent::getInternalProcessor (int kind) const
{
    // The range check must come before the id lookup, which would turn a negative kind into the
    // equaliser. It also keeps out 5 and 6.
    if (m_filterGraph->getGraph().getNumNodes() == 0 || ! juce::isPositiveAndBelow (kind, (int) kNumGraphNodeKinds))
        return nullptr;

    auto node = m_filterGraph->getNodeForId (getNodeIdForKind (kind));

    if (node == nullptr)
        return nullptr;

    auto* kavelNode = dynamic_cast<KavelAudioGraphProcessor*> (node->getProcessor());

    if (kavelNode == nullptr || kind == kGraphNodeNoiseReduction || kind == kGraphNodeRoomCorrection)
        return nullptr;

    // The counted reference to the node ends with this method, so the raw pointer does not keep
    // the node alive; look it up again after the nodes change.
    return kavelNode->getInnerProcessor();
}
