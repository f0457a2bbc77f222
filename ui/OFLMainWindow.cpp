// The main window's start-up and quit steps and its commands.
#include "ui/OFLMainWindow.h"

#include "app/CAppSettings.h"
#include "engine/CKavelFilePlayerAudioProcessor.h"
#include "engine/GraphDocumentComponent.h"
#include "engine/GraphNodeKind.h"
#include "platform/Browser.h"
#include "platform/Prompts.h"
#include "ui/OFLMainComponent.h"
#include "ui/OrvaneTaskBarComponent.h"

namespace
{
constexpr const char* kSetupPageUrl = "https://www.kavelworks.com/o4v/#setup";

constexpr int kStopWaitMs = 500;
constexpr int kStopWaits = 4;

juce::File interfacePage()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile)
        .getParentDirectory()
        .getChildFile ("bin")
        .getChildFile ("index.html");
}
} // namespace

OFLMainWindow::OFLMainWindow (juce::AudioPluginFormatManager& formatManager)
    : juce::DocumentWindow ("Orvane Vell", juce::Colour (0xffd3d3d3), juce::DocumentWindow::allButtons, true),
      m_formatManager (formatManager)
{
    if (auto* list = CAppSettings::getInstance()->getUserSettings())
        if (auto xml = list->getXmlValue (kPluginListKey))
            m_knownPluginList.recreateFromXml (*xml);

    m_knownPluginList.addChangeListener (this);
}

OFLMainWindow::~OFLMainWindow()
{
    m_knownPluginList.removeChangeListener (this);
    clearContentComponent();
    m_mainComponent.reset();
    m_taskBarIcon.reset();
}

void OFLMainWindow::buildMainContent()
{
    const auto inBrowser = CAppSettings::getInstance()->getLaunchInBrowser();

    if (m_mainComponent == nullptr)
    {
        m_mainComponent = std::make_unique<OFLMainComponent> (m_formatManager);
        setContentNonOwned (m_mainComponent.get(), false);
        setResizable (true, false);
        setResizeLimits (640, 129, 2800, 1200);
        centreWithSize (1200, 720);

        m_mainComponent->createProcessingGraph();
        m_mainComponent->applyStoredSettings();
    }

    if (inBrowser)
        setBounds (100, 100, 400, 250);

    setVisible (true);
    menuItemsChanged();
}

void OFLMainWindow::refreshMainContent()
{
    buildMainContent();
}

void OFLMainWindow::startWebInterface()
{
    const auto page = interfacePage();

    if (CAppSettings::getInstance()->getLaunchInBrowser())
        Browser::openInDefaultBrowser (juce::URL ("file://" + page.getFullPathName()));
    else
        setVisible (true);

    m_taskBarIcon = std::make_unique<OrvaneTaskBarComponent>();
}

void OFLMainWindow::showSetupAssistancePrompt()
{
    if (Prompts::askOkCancel ("Would you like assistance setting up Orvane?", "Choose OK for setup instructions."))
        Browser::openInDefaultBrowser (juce::URL (kSetupPageUrl));
}

void OFLMainWindow::stopPlaybackBeforeQuit()
{
    auto* graph = m_mainComponent != nullptr ? m_mainComponent->getGraphDocument() : nullptr;
    auto* filePlayer = graph != nullptr ? dynamic_cast<CKavelProcessor*> (graph->getInternalProcessor (kGraphNodeFilePlayer))
                                        : nullptr;
    auto* playState = filePlayer != nullptr && filePlayer->getParamSet() != nullptr
                          ? filePlayer->getParamSet()->getParamValue (kFpPlayState)
                          : nullptr;

    if (playState != nullptr)
    {
        // A stop request: the audio thread fades the last block out and stops.
        if ((int) playState->getValueFromAnyThread() == kPlayStatePlaying)
            playState->setValue (kPlayStateStopRequested);

        for (int i = 0; i < kStopWaits && (int) playState->getValueFromAnyThread() != kPlayStateStopped; ++i)
            juce::Thread::sleep (kStopWaitMs);
    }

    setVisible (false);
}

void OFLMainWindow::closeButtonPressed()
{
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}

juce::ApplicationCommandTarget* OFLMainWindow::getNextCommandTarget()
{
    return findFirstTargetParentComponent();
}

void OFLMainWindow::getAllCommands (juce::Array<juce::CommandID>& commands)
{
    commands.add (OFLMainComponent::kDeviceSettingsPanel);
    commands.add (kRefreshMenusCommand);
}

void OFLMainWindow::getCommandInfo (juce::CommandID commandID, juce::ApplicationCommandInfo& result)
{
    switch (commandID)
    {
        case OFLMainComponent::kDeviceSettingsPanel:
            result.setInfo ("Device Settings", "Opens the audio device settings", "Settings", 0);
            break;
        case kRefreshMenusCommand:
            result.setInfo ("Refresh Menus", "Rebuilds the menus", "General", 0);
            break;
        default:
            break;
    }
}

bool OFLMainWindow::perform (const juce::ApplicationCommandTarget::InvocationInfo& info)
{
    switch (info.commandID)
    {
        case OFLMainComponent::kDeviceSettingsPanel:
            if (m_mainComponent != nullptr)
                m_mainComponent->showPanel (OFLMainComponent::kDeviceSettingsPanel);
            return true;
        case kRefreshMenusCommand:
            menuItemsChanged();
            return true;
        default:
            return false;
    }
}

void OFLMainWindow::changeListenerCallback (juce::ChangeBroadcaster*)
{
    menuItemsChanged();
}
