// Graph nodes of the program's processors.
#include "engine/KavelAudioGraphProcessor.h"

#include "engine/GraphNodeProcessors.h"

namespace
{
// Each node stands in the audio graph for one processor, which the constructor obtains by kind,
// and hands the framework's calls on to it. Where a kind has no processor, audio and state are
// left untouched and the forwarded queries get a neutral answer such as 0, an empty string or
// false. attachToGraph gives node and processor the same channel layout, and prepareToPlay passes
// on the rate and block size before audio flows. The name tables are indexed by kind and also feed
// the plug-in description and the output channel labels.
const char* const kNodeKindNames[kNumGraphNodeKinds] = { "File Player", "Noise Reduction", "Equalizer", "Room Correction",
                                                    "Meters" };
// Entries must keep the order of kNodeKindNames, since the same kind indexes both tables.
const char* const kKindShortNames[kNumGraphNodeKinds] = { "File Player", "Noise Reduction", "EQ", "zPH", "Meter" };
} // namespace

// The processors answer the framework's legacy parameter and channel queries,
// which the framework marks deprecated.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")

KavelAudioGraphProcessor::KavelAudioGraphProcessor (int kind)
    : m_kind (kind), m_processor (createGraphNodeProcessor (kind))
{
}

KavelAudioGraphProcessor::~KavelAudioGraphProcessor() = default;

juce::String KavelAudioGraphProcessor::getKindName (int kind)
{
    // The range check comes before the lookup, so a kind of -1 or 5 gives an empty string instead
    // of reading outside the table.
    return juce::isPositiveAndBelow (kind, (int) kNumGraphNodeKinds) ? kNodeKindNames[kind] : "";
}

juce::String KavelAudioGraphProcessor::getKindShortName (int kind)
{
    return juce::isPositiveAndBelow (kind, (int) kNumGraphNodeKinds) ? kKindShortNames[kind] : "";
}

void KavelAudioGraphProcessor::fillInDescriptionForKind (int kind, juce::PluginDescription& description, int numInputs,
                                                         int numOutputs)
{
    description.name = getKindName (kind);
    description.descriptiveName = description.name;
    // The id is a hash of the long name, so changing an entry of kNodeKindNames changes the id
    // too, and a description stored earlier no longer matches it.
    description.uniqueId = description.name.hashCode();
    description.deprecatedUid = description.uniqueId;
    description.pluginFormatName = "Internal";
    description.category = "I/O devices";
    description.manufacturerName = "Kavelworks";
    description.version = "0.9";
    description.isInstrument = false;
    // A count of 0 is described as stereo: 0 inputs and 6 outputs become 2 and 6.
    description.numInputChannels = numInputs != 0 ? numInputs : 2;
    description.numOutputChannels = numOutputs != 0 ? numOutputs : 2;
}

void KavelAudioGraphProcessor::fillInPluginDescription (juce::PluginDescription& description) const
{
    // Takes the node's current channel counts, so the answer can differ before and after
    // attachToGraph.
    fillInDescriptionForKind (m_kind, description, getTotalNumInputChannels(), getTotalNumOutputChannels());
}

void KavelAudioGraphProcessor::attachToGraph (juce::AudioProcessorGraph& graph)
{
    // Only a plain pointer is kept; the node does not own the graph.
    m_graph = &graph;
    const auto graphIns = graph.getTotalNumInputChannels();
    const auto graphOuts = graph.getTotalNumOutputChannels();
    const auto holdsFilePlayer = m_kind == kGraphNodeFilePlayer && m_processor != nullptr;

    // The file player is a source: it takes a stereo input whatever the graph's.
    const auto numIns = holdsFilePlayer ? 2 : graphIns;
    // In a graph with 0 inputs and 2 outputs a file player gets 2 in and 2 out, while other kinds
    // get 0 and 2. The rate and block size are the node's own current values, so only the channels
    // change here.
    setPlayConfigDetails (numIns, graphOuts, getSampleRate(), getBlockSize());

    // The processor works on the node's buffers, so its layout has to match the node's.
    if (m_processor != nullptr)
        m_processor->setPlayConfigDetails (numIns, graphOuts, getSampleRate(), getBlockSize());

    // Tells the node's listeners that its details changed, once both layouts are in place.
    updateHostDisplay();
}

void KavelAudioGraphProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    if (m_processor != nullptr)
    {
        // JUCE's prepareToPlay does not store these values itself; without this step the
        // processor's getSampleRate and getBlockSize would keep their earlier answers.
        m_processor->setRateAndBufferSizeDetails (sampleRate, maximumExpectedSamplesPerBlock);
        m_processor->prepareToPlay (sampleRate, maximumExpectedSamplesPerBlock);
    }
}

void KavelAudioGraphProcessor::releaseResources()
{
    if (m_processor != nullptr)
        m_processor->releaseResources();
}

void KavelAudioGraphProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // The processor gets the node's own buffer and changes it in place, so no copy back is needed.
    if (m_processor != nullptr)
        m_processor->processBlock (buffer, midi);
}

double KavelAudioGraphProcessor::getTailLengthSeconds() const
{
    return m_processor != nullptr ? m_processor->getTailLengthSeconds() : 0.0;
}

juce::AudioProcessorEditor* KavelAudioGraphProcessor::createEditor()
{
    // JUCE leaves ownership of a returned editor with the caller.
    return m_processor != nullptr ? m_processor->createEditor() : nullptr;
}

int KavelAudioGraphProcessor::getNumPrograms()
{
    return m_processor != nullptr ? m_processor->getNumPrograms() : 0;
}

int KavelAudioGraphProcessor::getCurrentProgram()
{
    return m_processor != nullptr ? m_processor->getCurrentProgram() : 0;
}

void KavelAudioGraphProcessor::setCurrentProgram (int index)
{
    if (m_processor != nullptr)
        m_processor->setCurrentProgram (index);
}

const juce::String KavelAudioGraphProcessor::getProgramName (int index)
{
    return m_processor != nullptr ? m_processor->getProgramName (index) : juce::String();
}

void KavelAudioGraphProcessor::changeProgramName (int index, const juce::String& newName)
{
    if (m_processor != nullptr)
        m_processor->changeProgramName (index, newName);
}

void KavelAudioGraphProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (m_processor != nullptr)
        m_processor->getStateInformation (destData);
}

void KavelAudioGraphProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // The bytes are the processor's own and this node adds no mark of its kind, so they must come
    // from a node of the same kind.
    if (m_processor != nullptr)
        m_processor->setStateInformation (data, sizeInBytes);
}

int KavelAudioGraphProcessor::getNumParameters()
{
    return m_processor != nullptr ? m_processor->getNumParameters() : 0;
}

const juce::String KavelAudioGraphProcessor::getParameterName (int index)
{
    return m_processor != nullptr ? m_processor->getParameterName (index) : juce::String();
}

float KavelAudioGraphProcessor::getParameter (int id)
{
    return m_processor != nullptr ? m_processor->getParameter (id) : 0.0f;
}

const juce::String KavelAudioGraphProcessor::getParameterText (int id)
{
    return m_processor != nullptr ? m_processor->getParameterText (id) : juce::String();
}

void KavelAudioGraphProcessor::setParameter (int id, float newValue)
{
    if (m_processor != nullptr)
        m_processor->setParameter (id, newValue);
}

const juce::String KavelAudioGraphProcessor::getInputChannelName (int index) const
{
    return getKindName (m_kind).isNotEmpty() ? "Output " + juce::String (index + 1) : juce::String();
}

const juce::String KavelAudioGraphProcessor::getOutputChannelName (int) const
{
    // The index plays no part: each output of a node of kind 2 is called "EQ".
    return getKindShortName (m_kind);
}

bool KavelAudioGraphProcessor::isInputChannelStereoPair (int index) const
{
    return m_processor != nullptr && m_processor->isInputChannelStereoPair (index);
}

bool KavelAudioGraphProcessor::isOutputChannelStereoPair (int index) const
{
    return m_processor != nullptr && m_processor->isOutputChannelStereoPair (index);
}

JUCE_END_IGNORE_WARNINGS_GCC_LIKE
