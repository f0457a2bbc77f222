/*
 * Checks how GraphDocumentComponent builds, wires and runs its audio graph. The first group
 * creates the default nodes, connects them for a source mode and compares the resulting links,
 * node ids, processors and parameter tables with exact expectations, without any audio device. The
 * second group opens a virtual device whose input encodes its own position, and examines the
 * recorded output frame by frame. In both, createDefaultNodes has to run before connectGraph,
 * because the links are made between node ids that exist only afterwards. A node id of 0 stands
 * for "no such node" throughout.
 */
#include "engine/GraphDocumentComponent.h"
#include "engine/InternalPluginFormats.h"
#include "engine/KavelAudioGraphProcessor.h"

#include "engine/CKavelProcessor.h"
#include "platform/PlatformAudioDevices.h"
#include "platform/VirtualAudioIODeviceType.h"
#include "platform/VirtualOutputRecorder.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace
{
using Graph = juce::AudioProcessorGraph;

// Fills in only the name and the format name, which is all these tests supply to choose a plugin
// node. "Meters" and "Room Correction" are names the program's format can create; "Reverb" is not.
juce::PluginDescription describe (const juce::String& name)
{
    juce::PluginDescription d;
    d.name = name;
    d.pluginFormatName = "Internal";
    return d;
}

// Flattens the graph's own connection type to GraphConnection, so that a test can compare the
// whole graph with an expected list using ==. The entries keep the order in which getConnections()
// lists them.
std::vector<GraphConnection> sortedConnectionsOf (Graph& graph)
{
    std::vector<GraphConnection> result;

    for (const auto& c : graph.getConnections())
        result.push_back ({ c.source.nodeID.uid, c.source.channelIndex, c.destination.nodeID.uid, c.destination.channelIndex });

    return result;
}

std::vector<GraphConnection> sorted (std::vector<GraphConnection> list)
{
    // Both node ids are compared before the channels, so the two channels of one link stay next to
    // each other: 3 to 4 on channel 0, 3 to 4 on channel 1, then 3 to 5 on channel 0.
    std::sort (list.begin(), list.end(), [] (const auto& a, const auto& b) {
        return std::tie (a.sourceNodeId, a.destinationNodeId, a.sourceChannel, a.destinationChannel)
               < std::tie (b.sourceNodeId, b.destinationNodeId, b.sourceChannel, b.destinationChannel);
    });
    return list;
}

// Each link of the chain as channel 0, then channel 1.
std::vector<GraphConnection> chainOf (std::initializer_list<juce::uint32> nodes)
{
    std::vector<GraphConnection> result;
    const std::vector<juce::uint32> ids (nodes);

    // The nodes { 1, 2, 3 } give 1 to 2 on channels 0 and 1, then 2 to 3 on channels 0 and 1. A
    // chain of n nodes therefore has 2 * (n - 1) connections: six for four nodes, eight for five.
    // Writing i + 1 < size rather than i < size - 1 keeps an empty list from wrapping the unsigned
    // size.
    for (size_t i = 0; i + 1 < ids.size(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            result.push_back ({ ids[i], ch, ids[i + 1], ch });

    return result;
}

// Fixture that creates the component on first use and collects the warnings the graph raises. The
// component refers to the format manager, so m_formats is declared first and outlives it.
class GraphTest : public ::testing::Test
{
protected:
    GraphTest()
    {
        // As the application registers them: the graph's own input and output
        // first, then the program's nodes.
        m_formats.addFormat (new InternalPluginFormat());
        m_formats.addFormat (new KavelInternalPluginFormat());
    }

    void SetUp() override
    {
        // The handler is shared by the whole program and captures this fixture, so TearDown has to
        // remove it before the fixture goes away. Each warning is kept as one "title: text"
        // string.
        FilterGraph::setWarningHandler ([this] (const juce::String& title, const juce::String& text) {
            m_warnings.add (title + ": " + text);
        });
    }

    void TearDown() override
    {
        // The component goes while the handler is still installed, so a warning raised during its
        // destruction still has somewhere to go.
        m_component.reset();
        FilterGraph::setWarningHandler (nullptr);
    }

    // The device manager counts only in the call that creates the component; later calls ignore
    // the argument. graph() and id() also come through here with none, so a test that needs the
    // device must pass it in its very first call.
    GraphDocumentComponent& component (juce::AudioDeviceManager* deviceManager = nullptr)
    {
        if (m_component == nullptr)
            m_component = std::make_unique<GraphDocumentComponent> (m_formats, deviceManager);

        return *m_component;
    }

    Graph& graph() { return component().getFilterGraph().getGraph(); }

    // Gives 0 when the graph has no node for the kind.
    juce::uint32 id (int kind) { return component().getNodeIdForKind (kind); }

    juce::AudioPluginFormatManager m_formats;
    std::unique_ptr<GraphDocumentComponent> m_component;
    juce::StringArray m_warnings;
};
} // namespace

TEST_F (GraphTest, ConnectGraphWiresTheExactChainForEachSourceMode)
{
    component().createDefaultNodes (nullptr);
    const auto input = component().getAudioInputNodeId();
    const auto output = component().getAudioOutputNodeId();

    // Only mode 1 takes its sound from the device input. The others, including 0 and the
    // out-of-range -1, start the chain at the file player.
    const struct
    {
        int mode;
        bool fromDeviceInput;
    } cases[] = { { 1, true }, { 2, false }, { 0, false }, { 3, false }, { -1, false } };

    // The graph is not cleared between the modes, so each one is connected over the links of the
    // one before. The exact comparison then also proves that the earlier source's links are gone,
    // as when mode 2 follows mode 1.
    for (const auto& c : cases)
    {
        const auto source = c.fromDeviceInput ? input : id (kGraphNodeFilePlayer);
        const auto expected = chainOf ({ source, id (kGraphNodeEqualizer), id (kGraphNodeMeters), output });

        // Compared unsorted: the order of this list, source first and output last, is part of the
        // result. The graph's own links are compared as a sorted set instead.
        EXPECT_EQ (component().getChainConnections (c.mode), expected) << "mode " << c.mode;
        ASSERT_TRUE (component().connectGraph (c.mode)) << "mode " << c.mode;
        EXPECT_EQ (sortedConnectionsOf (graph()), sorted (expected)) << "mode " << c.mode;
        EXPECT_EQ (component().getSourceMode(), c.mode);
    }
}

TEST_F (GraphTest, APluginNodeSitsBetweenEqualiserAndOutputStageUntilItIsRemoved)
{
    const auto roomCorrection = describe ("Room Correction");
    component().createDefaultNodes (&roomCorrection);
    // Kept in a variable because the lookup by kind gives 0 once the node is removed, and the old
    // id is still needed to show that the graph no longer holds it.
    const auto plugin = id (kGraphNodePlugin);
    ASSERT_NE (plugin, 0u);
    ASSERT_TRUE (component().connectGraph (2));

    const auto withPlugin = chainOf ({ id (kGraphNodeFilePlayer), id (kGraphNodeEqualizer), plugin,
                                       id (kGraphNodeMeters), component().getAudioOutputNodeId() });
    EXPECT_EQ (component().getChainConnections (2), withPlugin);
    EXPECT_EQ (sortedConnectionsOf (graph()), sorted (withPlugin));

    // A room-correction node carries no processor: it passes audio through.
    auto* node = dynamic_cast<KavelAudioGraphProcessor*> (component().getFilterGraph().getNodeForId (plugin)->getProcessor());
    ASSERT_NE (node, nullptr);
    EXPECT_EQ (node->getKind(), kGraphNodeRoomCorrection);
    EXPECT_EQ (node->getInnerProcessor(), nullptr);

    component().createDefaultNodes (nullptr);
    EXPECT_EQ (id (kGraphNodePlugin), 0u);
    EXPECT_EQ (component().getFilterGraph().getNodeForId (plugin), nullptr);
    ASSERT_TRUE (component().connectGraph (2));
    // Four chained nodes make three links of two channels, hence six connections. The fifth node
    // is the device input, which stays in the graph although mode 2 leaves it unconnected.
    EXPECT_EQ (graph().getConnections().size(), 6u);
    EXPECT_EQ (graph().getNumNodes(), 5);
}

TEST_F (GraphTest, CreatingTheDefaultNodesTwiceCreatesNoSecondChain)
{
    component().createDefaultNodes (nullptr);
    const std::vector<juce::uint32> first { component().getAudioInputNodeId(), component().getAudioOutputNodeId(),
                                            id (kGraphNodeFilePlayer), id (kGraphNodeEqualizer), id (kGraphNodeMeters) };
    // The address is compared as well as the ids, so a node that kept its id but got a fresh
    // processor, losing its state, would be noticed.
    auto* filePlayer = component().getInternalProcessor (kGraphNodeFilePlayer);

    component().createDefaultNodes (nullptr);
    const std::vector<juce::uint32> second { component().getAudioInputNodeId(), component().getAudioOutputNodeId(),
                                             id (kGraphNodeFilePlayer), id (kGraphNodeEqualizer), id (kGraphNodeMeters) };

    EXPECT_EQ (graph().getNumNodes(), 5);
    EXPECT_EQ (first, second);
    EXPECT_EQ (component().getInternalProcessor (kGraphNodeFilePlayer), filePlayer);

    // Without this, two lists of zeros would also compare equal.
    for (auto nodeId : first)
        EXPECT_NE (nodeId, 0u);
}

TEST_F (GraphTest, NodeIdsAndProcessorsByKind)
{
    EXPECT_EQ (component().getInternalProcessor (kGraphNodeFilePlayer), nullptr); // no nodes yet

    // Adds a plugin node of the same type as the chain's output stage, so the lookups below run
    // with two meter nodes in the graph.
    const auto meters = describe ("Meters");
    component().createDefaultNodes (&meters);

    const struct
    {
        int kind;
        const char* processorName; // nullptr: no processor
        int numParameters;
    } cases[] = { { 0, "Kavel File Player", 18 }, { 1, nullptr, 0 }, { 2, "Equalizer", 24 }, { 3, nullptr, 0 },
                  { 4, "Kavel Meter", 12 },       { 5, nullptr, 0 }, { 6, nullptr, 0 },         { 9, nullptr, 0 },
                  { -1, nullptr, 0 } };

    for (const auto& c : cases)
    {
        auto* processor = dynamic_cast<CKavelProcessor*> (component().getInternalProcessor (c.kind));

        if (c.processorName == nullptr)
        {
            // Asks again without the cast: dynamic_cast also gives null for a processor of another
            // class, which would hide one that should not be there.
            EXPECT_EQ (component().getInternalProcessor (c.kind), nullptr) << "kind " << c.kind;
            continue;
        }

        ASSERT_NE (processor, nullptr) << "kind " << c.kind;
        EXPECT_EQ (processor->getName(), c.processorName);
        ASSERT_NE (processor->getParamSet(), nullptr);
        EXPECT_EQ (processor->getParamSet()->getNumValues(), c.numParameters);
        EXPECT_TRUE (processor->isSetupDone());
    }

    EXPECT_EQ (id (kGraphNodeSpare), 0u);
    EXPECT_EQ (id (kGraphNodeNoiseReduction), 0u);
    EXPECT_EQ (id (kGraphNodeRoomCorrection), 0u);
    // The two lookups treat an unknown kind differently: the id falls back to the equaliser's
    // node, while getInternalProcessor (9) above gives null.
    EXPECT_EQ (id (9), id (kGraphNodeEqualizer));
    EXPECT_NE (id (kGraphNodePlugin), 0u);
}

TEST_F (GraphTest, StandInProcessorsCarryTheParameterTablesOfTheirKinds)
{
    component().createDefaultNodes (nullptr);

    // Names are compared letter for letter and values with their type, so 1 and 1.0 are different
    // expectations here: Order1 holds a double, Filter1 an int.
    const struct
    {
        int kind;
        int index;
        const char* nameLong;
        const char* nameShort;
        juce::var value;
        double maximum; // the equaliser's values carry their range, the others none
    } cases[] = { { 0, 6, "Percent Loaded", "Precent Loaded", 0, 0.0 },
                  { 0, 10, "", "", 44100.0, 0.0 },
                  { 0, 17, "Current uuid", "Current uuid", juce::String(), 0.0 },
                  { 2, 1, "Order1", "Order 1", 1.0, 4.0 },
                  { 2, 5, "Filter1", "Filter Band 1", 1, 14.0 },
                  { 2, 21, "Preset", "Preset", -1, 65535.0 },
                  { 2, 22, "Bypass", "Bypass", 1, 1.0 },
                  { 4, 4, "Dither Type", "Dither Type", 4.0, 0.0 },
                  { 4, 8, "Bit Depth", "Bit Depth", 24, 0.0 } };

    for (const auto& c : cases)
    {
        auto* processor = dynamic_cast<CKavelProcessor*> (component().getInternalProcessor (c.kind));
        ASSERT_NE (processor, nullptr);
        auto* value = processor->getParamSet()->getParamValue ((unsigned int) c.index);
        ASSERT_NE (value, nullptr) << c.nameLong;
        EXPECT_EQ (value->getId(), c.index);
        EXPECT_EQ (value->getNameLong(), c.nameLong);
        EXPECT_EQ (value->getNameShort(), c.nameShort);
        EXPECT_TRUE (value->getValue().equalsWithSameType (c.value)) << c.nameLong << " " << value->toString();
        EXPECT_EQ (value->getMaximum(), c.maximum) << c.nameLong;
    }
}

TEST_F (GraphTest, AStoredDescriptionNamingTheMetersCreatesASecondOutputStage)
{
    const auto meters = describe ("Meters");
    component().createDefaultNodes (&meters);
    ASSERT_TRUE (component().connectGraph (2));

    // The plugin node's processor has to be reached through its node, since getInternalProcessor
    // gives null for the plugin kind, as checked below.
    auto* pluginNode = dynamic_cast<KavelAudioGraphProcessor*> (
        component().getFilterGraph().getNodeForId (id (kGraphNodePlugin))->getProcessor());
    ASSERT_NE (pluginNode, nullptr);
    EXPECT_EQ (pluginNode->getKind(), kGraphNodeMeters);
    ASSERT_NE (pluginNode->getInnerProcessor(), nullptr);
    EXPECT_EQ (pluginNode->getInnerProcessor()->getName(), "Kavel Meter");

    // The chain's own output stage is still the one the lookups give.
    EXPECT_NE (component().getInternalProcessor (kGraphNodeMeters), pluginNode->getInnerProcessor());
    EXPECT_EQ (component().getInternalProcessor (kGraphNodePlugin), nullptr);
    // The five default nodes plus the plugin. With the plugin in the chain there are four links of
    // two channels, hence eight connections.
    EXPECT_EQ (graph().getNumNodes(), 6);
    EXPECT_EQ (graph().getConnections().size(), 8u);

    // Its description, saved and read back, creates the same kind again.
    juce::PluginDescription saved;
    pluginNode->fillInPluginDescription (saved);
    auto xml = saved.createXml();
    juce::PluginDescription reread;
    ASSERT_TRUE (reread.loadFromXml (*xml));
    component().createDefaultNodes (&reread);
    auto* again = dynamic_cast<KavelAudioGraphProcessor*> (
        component().getFilterGraph().getNodeForId (id (kGraphNodePlugin))->getProcessor());
    ASSERT_NE (again, nullptr);
    EXPECT_EQ (again->getKind(), kGraphNodeMeters);
    // Still six: the second createDefaultNodes replaced the earlier plugin node instead of adding
    // another.
    EXPECT_EQ (graph().getNumNodes(), 6);
}

TEST_F (GraphTest, AnUnknownDescriptionWarnsAndLeavesNoPluginNode)
{
    const auto unknown = describe ("Reverb");
    component().createDefaultNodes (&unknown);

    EXPECT_EQ (id (kGraphNodePlugin), 0u);
    // Comparing the whole array also proves that the failed creation warned exactly once.
    EXPECT_EQ (m_warnings, juce::StringArray ("Couldn't create filter: No compatible plug-in format exists for this plug-in"));
    EXPECT_EQ (component().getFilterGraph().addFilter (nullptr), 0u);
    // A plugin that could not be created does not stop the chain: the equaliser is connected
    // straight to the meters, giving the usual six connections.
    EXPECT_TRUE (component().connectGraph (2));
    EXPECT_EQ (graph().getConnections().size(), 6u);
}

TEST_F (GraphTest, ARefusedConnectionStopsTheListAndKeepsWhatWasAdded)
{
    component().createDefaultNodes (nullptr);
    ASSERT_TRUE (component().connectGraph (2));

    auto list = chainOf ({ id (kGraphNodeFilePlayer), id (kGraphNodeEqualizer) });
    // No node has the id 9999, so this entry is refused. The one after it would be valid by itself
    // and shows that nothing past the refusal is tried.
    list.push_back ({ id (kGraphNodeEqualizer), 0, 9999, 0 });
    list.push_back ({ id (kGraphNodeEqualizer), 1, id (kGraphNodeMeters), 1 });

    EXPECT_FALSE (component().applyConnections (list));
    // Only the two links before the refusal remain. The six made by connectGraph are gone too, so
    // applyConnections replaces the graph's links rather than adding to them, and a failure does
    // not bring the old ones back.
    EXPECT_EQ (sortedConnectionsOf (graph()), sorted (chainOf ({ id (kGraphNodeFilePlayer), id (kGraphNodeEqualizer) })));
}

TEST_F (GraphTest, NodesDescribeThemselvesByKind)
{
    const struct
    {
        int kind;
        const char* name;
        const char* shortName;
    } cases[] = { { 0, "File Player", "File Player" }, { 1, "Noise Reduction", "Noise Reduction" },
                  { 2, "Equalizer", "EQ" },            { 3, "Room Correction", "zPH" },
                  { 4, "Meters", "Meter" },            { 7, "", "" } };

    // JUCE marks the index-based parameter calls used below as deprecated; the warning is silenced
    // for this test alone.
    JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")

    for (const auto& c : cases)
    {
        // The node is built on its own, outside any graph, so everything checked here depends on
        // the kind alone. Kind 7 shows that an unknown one gets empty names but the same remaining
        // fields.
        KavelAudioGraphProcessor node (c.kind);
        juce::PluginDescription d;
        node.fillInPluginDescription (d);

        EXPECT_EQ (node.getName(), c.name);
        EXPECT_EQ (d.name, c.name);
        // The id is derived from the name, so renaming a kind also changes the id in descriptions
        // saved from then on.
        EXPECT_EQ (d.uniqueId, juce::String (c.name).hashCode());
        EXPECT_EQ (d.pluginFormatName, "Internal");
        EXPECT_EQ (d.category, "I/O devices");
        EXPECT_EQ (d.manufacturerName, "Kavelworks");
        EXPECT_EQ (d.version, "0.9");
        EXPECT_FALSE (d.isInstrument);
        EXPECT_EQ (d.numInputChannels, 2);
        EXPECT_EQ (d.numOutputChannels, 2);
        EXPECT_EQ (node.getOutputChannelName (0), c.shortName);
        EXPECT_EQ (node.getInputChannelName (1), c.kind < 5 ? "Output 2" : "");
        EXPECT_TRUE (node.hasEditor());
        EXPECT_FALSE (node.acceptsMidi());
    }

    // A node forwards the program's parameter queries to its processor.
    KavelAudioGraphProcessor equaliser (kGraphNodeEqualizer);
    EXPECT_EQ (equaliser.getNumParameters(), 24);
    EXPECT_EQ (equaliser.getParameterName (2), "Freq1");
    // The value comes back in the parameter's own units, not scaled to the 0 to 1 range.
    EXPECT_EQ (equaliser.getParameter (7), 1440.0f);
    // A kind without an inner processor answers with neutral values. It also creates no editor,
    // although hasEditor() is true for the kinds above, so a caller has to check the pointer.
    KavelAudioGraphProcessor empty (kGraphNodeNoiseReduction);
    EXPECT_EQ (empty.getNumParameters(), 0);
    EXPECT_EQ (empty.getParameter (7), 0.0f);
    EXPECT_EQ (empty.createEditor(), nullptr);

    JUCE_END_IGNORE_WARNINGS_GCC_LIKE
}

//==============================================================================
namespace
{
// A device with a stereo input whose samples count their own position, so that
// the output shows whether every frame arrived unchanged and in order.
constexpr float kStep = 1.0f / 65536.0f;

// Encodes the low 16 bits of a position as a multiple of 1/65536. Such values are exact in a
// float, which is what allows comparison with ==. Position 32768 gives 0.5, and 65536 wraps round
// to 0.
float positionValue (juce::int64 position)
{
    return (float) (position & 0xffff) * kStep;
}

// Adds a running stereo device to the fixture. The device manager is a member of this derived
// class and so is destroyed before the base's component, which points to it; TearDown must
// therefore release the component explicitly.
class GraphAudioTest : public GraphTest
{
protected:
    void SetUp() override
    {
        GraphTest::SetUp();
        VirtualDeviceDescription duplex;
        duplex.inputChannelNames = { "In 1", "In 2" };
        VirtualAudioIODeviceType::setDeviceDescriptions ({ duplex });
        VirtualAudioIODeviceType::setSpeedFactor (50.0);
        // The second channel carries the negated value, so swapped or duplicated channels show up
        // as well as lost frames.
        VirtualAudioIODeviceType::setInputSource ([] (float* const* chans, int numChans, int numFrames, juce::int64 pos) {
            for (int i = 0; i < numFrames; ++i)
                for (int ch = 0; ch < numChans; ++ch)
                    chans[ch][i] = ch == 0 ? positionValue (pos + i) : -positionValue (pos + i);
        });

        ASSERT_EQ (m_deviceManager.initialise (2, 2, nullptr, false), "");
        ASSERT_NE (m_deviceManager.getCurrentAudioDevice(), nullptr);
        // Makes sure the sound comes from the virtual device and not from the machine's own
        // hardware.
        ASSERT_EQ (m_deviceManager.getCurrentAudioDevice()->getTypeName(), "Virtual Output");
    }

    void TearDown() override
    {
        // The base goes first, destroying the component while the device manager it points to
        // still exists. The input source is removed only after the device is closed, when no
        // device is left to ask it for samples.
        GraphTest::TearDown();
        m_deviceManager.closeAudioDevice();
        VirtualOutputRecorder::stop();
        VirtualAudioIODeviceType::setInputSource (nullptr);
        VirtualAudioIODeviceType::setSpeedFactor (1.0);
        VirtualAudioIODeviceType::restoreDefaultDevices();
    }

    // Records until `frames` frames of signal followed the first non-silent one,
    // then checks that they are the input unchanged.
    void expectInputArrivesUnchanged (int frames)
    {
        VirtualOutputRecorder::start (2, 1 << 20);
        // The wait counts every recorded frame, silent ones included. 524288 frames are about 12
        // seconds of sound at 44100 Hz, roughly a quarter of a second at speed factor 50, so the
        // 10 second limit leaves ample room.
        ASSERT_TRUE (TestEnvironment::runMessageLoopUntil (
            [] { return VirtualOutputRecorder::getNumFramesRecorded() >= (1 << 19); }, 10000));
        VirtualOutputRecorder::stop();

        const auto out = VirtualOutputRecorder::getRecording();
        int start = 0;

        // A position that is a multiple of 65536 is zero on both channels and looks like silence
        // here. If the signal begins with one, the check simply starts a frame later.
        while (start < out.getNumSamples() && out.getSample (0, start) == 0.0f && out.getSample (1, start) == 0.0f)
            ++start;

        // Keeps the loop below inside the recording. An all-silent one leaves start at its length
        // and fails here.
        ASSERT_LE (start + frames, out.getNumSamples()) << "no signal reached the output";

        for (int i = start; i < start + frames; ++i)
        {
            ASSERT_EQ (out.getSample (1, i), -out.getSample (0, i)) << "frame " << i;

            if (i > start)
            {
                // The previous sample tells what must follow, so the absolute position at which
                // recording began does not matter. After 0.5 the next is 32769/65536; after
                // 65535/65536 the count wraps to 0. A dropped, repeated or scaled frame breaks the
                // sequence.
                const auto expected = positionValue ((juce::int64) (out.getSample (0, i - 1) / kStep) + 1);
                ASSERT_EQ (out.getSample (0, i), expected) << "frame " << i;
            }
        }
    }

    PlatformAudioDeviceManager m_deviceManager;
};
} // namespace

TEST_F (GraphAudioTest, TheDeviceInputArrivesUnchangedThroughThePassThroughChain)
{
    component (&m_deviceManager).createDefaultNodes (nullptr);
    ASSERT_TRUE (component().connectGraph (kSourceDeviceInput));
    // More than 65536 frames, so the check passes the point where the encoded position wraps. A
    // failed ASSERT in the helper returns only from the helper, which is why it is the last step
    // of each test.
    expectInputArrivesUnchanged (100000);
}

TEST_F (GraphAudioTest, ReopeningTheDeviceAt96000PreparesTheGraphAtTheNewRate)
{
    component (&m_deviceManager).createDefaultNodes (nullptr);
    ASSERT_TRUE (component().connectGraph (kSourceDeviceInput));
    EXPECT_EQ (graph().getSampleRate(), 44100.0);

    // The rate is changed while the component's audio is stopped. The manager still gives the last
    // setup after the device is closed, so only the rate has to be altered.
    component().stopAudio();
    EXPECT_EQ (m_deviceManager.getCurrentAudioDevice(), nullptr);

    auto setup = m_deviceManager.getAudioDeviceSetup();
    setup.sampleRate = 96000.0;
    ASSERT_EQ (m_deviceManager.setAudioDeviceSetup (setup, false), "");
    component().startAudio();

    EXPECT_EQ (m_deviceManager.getCurrentAudioDevice()->getCurrentSampleRate(), 96000.0);
    EXPECT_EQ (graph().getSampleRate(), 96000.0);

    // The graph's own rate does not prove that its nodes were prepared again, so each inner
    // processor is asked too, even the file player, which this source mode leaves unconnected.
    for (int kind : { kGraphNodeFilePlayer, kGraphNodeEqualizer, kGraphNodeMeters })
        EXPECT_EQ (component().getInternalProcessor (kind)->getSampleRate(), 96000.0) << "kind " << kind;

    expectInputArrivesUnchanged (100000);
}

TEST_F (GraphAudioTest, StopAndStartAudioReopenTheLastDevice)
{
    component (&m_deviceManager).createDefaultNodes (nullptr);
    ASSERT_TRUE (component().connectGraph (kSourceDeviceInput));
    // Forgets the opening done in SetUp, so the count of 1 below belongs to startAudio alone and
    // shows that it opens the device once, not twice.
    VirtualAudioIODeviceType::resetOpenCount();

    component().stopAudio();
    EXPECT_EQ (m_deviceManager.getCurrentAudioDevice(), nullptr);
    component().startAudio();

    ASSERT_NE (m_deviceManager.getCurrentAudioDevice(), nullptr);
    EXPECT_EQ (VirtualAudioIODeviceType::getOpenCount(), 1);
    EXPECT_EQ (graph().getSampleRate(), 44100.0);
    expectInputArrivesUnchanged (50000);
}
