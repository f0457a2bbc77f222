// The main component's graph set-up and teardown, and its panels.
#include "ui/OFLMainComponent.h"

#include "app/CAppSettings.h"
#include "app/OrvaneForLyvoApplication.h"
#include "engine/CDeviceManager.h"
#include "engine/CKavelFilePlayerAudioProcessor.h"
#include "engine/CKavelProcessor.h"
#include "engine/GraphDocumentComponent.h"
#include "engine/GraphNodeKind.h"
#include "processors/KavelMeterAudioProcessor.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <cstdio>

namespace
{
// File player values the graph set-up writes.
enum FilePlayerSetupParam
{
    kFilePlayerDeviceMaxRate = 10,
    kFilePlayerUpSample = 11,
    kFilePlayerDsdOverPcm = 12,
    kFilePlayerDsdFilter = 13,
    kFilePlayerDsdGain = 14,
    kFilePlayerBypassMode = 15,
    kFilePlayerBypassModeRequest = 16
};

constexpr int kOutputStageGain = 0;
constexpr int kEqualizerPreset = 21;
constexpr int kEqualizerBypass = 22;
constexpr int kEqualizerPresetUpdate = 23;

CParamSet* paramSetOf (GraphDocumentComponent* host, int kind)
{
    if (host == nullptr)
        return nullptr;

    auto* processor = dynamic_cast<CKavelProcessor*> (host->getInternalProcessor (kind));
    return processor != nullptr ? processor->getParamSet() : nullptr;
}

void setValue (CParamSet* set, int index, const juce::var& value)
{
    if (set != nullptr && index < set->getNumValues())
        set->setValue ((unsigned int) index, &value);
}

class DeviceSettingsWindow : public juce::DocumentWindow
{
public:
    DeviceSettingsWindow()
        : juce::DocumentWindow ("Device Settings", juce::Colours::darkgrey, juce::DocumentWindow::closeButton)
    {
        auto* selector = new juce::AudioDeviceSelectorComponent (*getAudioDeviceManager(), 0, 0, 2, 2, false, false,
                                                                 true, false);
        selector->setSize (480, 460);
        setContentOwned (selector, true);
        setUsingNativeTitleBar (true);
    }

    void closeButtonPressed() override
    {
        saveAudioDeviceState();
        setVisible (false);
    }
};
} // namespace

OFLMainComponent::OFLMainComponent (juce::AudioPluginFormatManager& formatManager) : m_formatManager (formatManager)
{
    setSize (980, 400);
}

OFLMainComponent::~OFLMainComponent()
{
    shutdown();
}

void OFLMainComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff2b2b2b));
}

void OFLMainComponent::createProcessingGraph()
{
    std::unique_ptr<juce::PluginDescription> description;

    if (auto xml = CAppSettings::getInstance()->getPluginDescription (1))
    {
        description = std::make_unique<juce::PluginDescription>();

        if (! description->loadFromXml (*xml))
            description.reset();
    }

    m_audioHost.reset();
    m_audioHost = std::make_unique<GraphDocumentComponent> (m_formatManager, getAudioDeviceManager());
    m_audioHost->createDefaultNodes (description.get());
    m_audioHost->connectGraph (kSourceFilePlayer);
    m_pluginNodeId = description != nullptr ? m_audioHost->getNodeIdForKind (kGraphNodePlugin) : 0;

    // The player switches this chain's device to each track's rate and reports
    // each new track to the library.
    if (auto* player = dynamic_cast<CKavelFilePlayerAudioProcessor*> (m_audioHost->getInternalProcessor (kGraphNodeFilePlayer)))
    {
        player->attachToAudioChain (m_audioHost.get(), getAudioDeviceManager());

        if (auto* app = OrvaneForLyvoApplication::getApp())
        {
            player->setPlayedTrackListener (&app->getPlayedTrackListener());
            app->getPlaylistManager().setFilePlayer (player);
        }
    }

    setFilePlayerDeviceMaxRate();
    restorePluginState();

    // One line that says what runs, for runs nobody watches.
    juce::StringArray nodes;

    for (auto* node : m_audioHost->getFilterGraph().getGraph().getNodes())
        nodes.add (node->getProcessor()->getName());

    auto* device = getAudioDeviceManager()->getCurrentAudioDevice();
    std::fprintf (stderr, "Orvane: Processing graph on \"%s\": %s\n",
                  device != nullptr ? device->getName().toRawUTF8() : "", nodes.joinIntoString (", ").toRawUTF8());
}

void OFLMainComponent::setFilePlayerDeviceMaxRate()
{
    auto* device = getAudioDeviceManager()->getCurrentAudioDevice();

    if (device == nullptr)
        return;

    const auto rates = device->getAvailableSampleRates();

    if (rates.isEmpty())
        return;

    double highest = 0.0;

    for (const auto rate : rates)
        highest = juce::jmax (highest, rate);

    setValue (paramSetOf (m_audioHost.get(), kGraphNodeFilePlayer), kFilePlayerDeviceMaxRate,
              (double) juce::roundToInt (highest));
}

void OFLMainComponent::applyStoredSettings()
{
    if (m_audioHost == nullptr)
        return;

    auto* settings = CAppSettings::getInstance();
    auto* filePlayer = paramSetOf (m_audioHost.get(), kGraphNodeFilePlayer);

    setValue (filePlayer, kFilePlayerBypassMode, settings->getBypassMode());
    setValue (filePlayer, kFilePlayerDsdOverPcm, false);
    setValue (filePlayer, kFilePlayerDsdGain, (double) settings->getDsdGain());
    setValue (filePlayer, kFilePlayerDsdFilter, settings->getDsdFilterEnabled());
    setValue (filePlayer, kFilePlayerUpSample, settings->getUpSample());
    setValue (filePlayer, kFilePlayerBypassModeRequest, 0);

    auto* equaliser = paramSetOf (m_audioHost.get(), kGraphNodeEqualizer);

    // The output stage follows the file player's DoP and bypass values and the
    // equaliser's bypass.
    if (auto* outputStage = dynamic_cast<KavelMeterAudioProcessor*> (m_audioHost->getInternalProcessor (kGraphNodeMeters)))
    {
        outputStage->setFilePlayerParams (filePlayer);
        outputStage->setEqualizerParams (equaliser);
    }

    setValue (paramSetOf (m_audioHost.get(), kGraphNodeMeters), kOutputStageGain, (double) settings->getMainGain());

    // The stored preset, then PresetUpdate, which makes the equaliser load it.
    setValue (equaliser, kEqualizerPreset, settings->getEQPreset());
    setValue (equaliser, kEqualizerBypass, ! settings->getEQEnabled());
    setValue (equaliser, kEqualizerPresetUpdate, 1);
}

void OFLMainComponent::restorePluginState()
{
    if (m_audioHost == nullptr || m_pluginNodeId == 0)
        return;

    auto node = m_audioHost->getFilterGraph().getNodeForId (m_pluginNodeId);
    auto xml = CAppSettings::getInstance()->getPluginState (1);

    if (node == nullptr || xml == nullptr)
        return;

    juce::MemoryBlock state;

    if (state.fromBase64Encoding (xml->getAllSubText().trim()) && state.getSize() > 0)
        node->getProcessor()->setStateInformation (state.getData(), (int) state.getSize());
}

void OFLMainComponent::savePluginNode()
{
    if (m_audioHost == nullptr || m_pluginNodeId == 0)
        return;

    auto node = m_audioHost->getFilterGraph().getNodeForId (m_pluginNodeId);
    auto* plugin = node != nullptr ? dynamic_cast<juce::AudioPluginInstance*> (node->getProcessor()) : nullptr;

    if (plugin == nullptr)
        return;

    auto* settings = CAppSettings::getInstance();
    const auto description = plugin->getPluginDescription().createXml();
    settings->setPluginDescription (1, description.get());

    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    juce::XmlElement stateXml ("STATE");
    stateXml.addTextElement (state.toBase64Encoding());
    settings->setPluginState (1, &stateXml);
    settings->save();
}

void OFLMainComponent::showPanel (int commandId)
{
    if (commandId != kDeviceSettingsPanel)
        return;

    if (m_deviceWindow == nullptr)
        m_deviceWindow = std::make_unique<DeviceSettingsWindow>();

    m_deviceWindow->centreWithSize (480, 500);
    m_deviceWindow->setVisible (true);
    m_deviceWindow->toFront (true);
}

void OFLMainComponent::shutdown()
{
    if (m_deviceWindow != nullptr)
        m_deviceWindow->setVisible (false);

    if (m_audioHost != nullptr)
    {
        savePluginNode();
        m_audioHost->stopAudio();
    }

    m_deviceWindow.reset();

    if (auto* app = OrvaneForLyvoApplication::getApp())
        app->getPlaylistManager().setFilePlayer (nullptr);

    m_audioHost.reset();
}
