// The main component: web view or control panel, the native panels, and the
// processing graph's set-up and teardown.
#include "ui/OFLMainComponent.h"

#include "app/CAppSettings.h"
#include "app/OrvaneForLyvoApplication.h"
#include "engine/CDeviceManager.h"
#include "engine/CKavelFilePlayerAudioProcessor.h"
#include "engine/CKavelProcessor.h"
#include "engine/GraphDocumentComponent.h"
#include "engine/GraphNodeKind.h"
#include "platform/WebViewThread.h"
#include "processors/EqualiserSettingsLink.h"
#include "processors/KWMEQAudioProcessor.h"
#include "processors/KavelMeterAudioProcessor.h"
#include "remote/OrvaneRemoteManager.h"
#include "ui/AudioSettingsComponent.h"
#include "ui/KavelDeviceWindow.h"
#include "ui/KavelPluginWindow.h"
#include "ui/OFPPairingComponent.h"
#include "ui/OrvaneDocumentWindow.h"
#include "ui/OrvaneWebBrowserComponent.h"
#include "ui/PanelColour.h"

#include <cstdio>

namespace
{

// Shows the web page or the control panel, opens the secondary windows by command id, and owns the
// processing graph from loadGraph to shutdown. The control panel's buttons only send command ids
// through the application, and showPanel acts on those ids. loadGraph makes a new graph host and
// then applies the device's highest rate, the settings and the stored plug-in state, whereas
// insertPlugin and removePlugin rebuild the chain inside the existing host and apply the settings
// again. shutdown stores what the graph holds, then removes the windows before the host whose
// processors they show.
constexpr int kOutputStageGain = 0;
constexpr int kEqualizerPreset = 21;
constexpr int kEqualizerBypass = 22;
constexpr int kEqualizerPresetUpdate = 23;

// The pairing panel keeps this height however small the window is.
constexpr int kMinPairingHeight = 480;

// A null host, a null processor and one that is not a CKavelProcessor all give null, which
// setValue accepts, so callers can join the two without checks of their own.
CParamSet* paramSetOf (GraphDocumentComponent* host, int kind)
{
    if (host == nullptr)
        return nullptr;

    auto* processor = dynamic_cast<CKavelProcessor*> (host->getInternalProcessor (kind));
    return processor != nullptr ? processor->getParamSet() : nullptr;
}

// A value index that the set does not hold is skipped.
void setValue (CParamSet* set, int index, const juce::var& value)
{
    // With 3 values, indexes 0 to 2 pass and 3 does not. The test comes before the cast, which
    // would turn -1 into a huge index.
    if (set != nullptr && juce::isPositiveAndBelow (index, set->getNumValues()))
        set->setValue ((unsigned int) index, &value);
}

// The control panel's button image: a ring with a dot, lighter when hovered.
juce::Image makeButtonImage (bool over)
{
    juce::Image image (juce::Image::ARGB, 24, 24, true);
    juce::Graphics g (image);
    g.setColour (over ? juce::Colour (0xff39b6dc) : juce::Colour (0xff0b6986));
    // The line is centred on the outline, so a ring from 2 to 22 drawn 2 wide covers 1 to 23 and
    // stays inside the 24 pixel image.
    g.drawEllipse (2.0f, 2.0f, 20.0f, 20.0f, 2.0f);
    g.fillEllipse (8.0f, 8.0f, 8.0f, 8.0f);
    return image;
}
} // namespace

//==============================================================================
// Title, and four rows of image button and label: device settings, pairing,
// equaliser, quit.
struct OFLMainComponent::ControlPanel
{
    struct Row
    {
        const char* text;
        int buttonY;
        int labelY;
    };

    // The text is also the button's name, which buttonClicked compares, so a changed text needs
    // the same change there.
    static constexpr Row kRows[] = { { "Device Settings", 68, 74 }, { "Pairing", 98, 104 }, { "EQ", 128, 134 }, { "Quit", 158, 166 } };

    // The widgets are children of the owner but belong to this struct. Destroying the struct takes
    // them off the owner, because a juce::Component leaves its parent when it is destroyed.
    ControlPanel (OFLMainComponent& owner)
    {
        const juce::Font labelFont ("Helvetica Neue LT Std", 15.0f, juce::Font::plain);
        styleLabel (title, juce::Font ("Helvetica Neue LT Std", 20.0f, juce::Font::plain), juce::Justification::centred);
        title.setText ("Orvane Control Panel", juce::dontSendNotification);
        owner.addAndMakeVisible (title);

        const auto normal = makeButtonImage (false);
        const auto over = makeButtonImage (true);

        for (size_t i = 0; i < std::size (kRows); ++i)
        {
            auto& button = buttons[i];
            button.setName (kRows[i].text);
            // The leading false keeps the button from resizing itself to the image, as layOut sets
            // its bounds. The hover image also serves the pressed state, at a lower opacity.
            button.setImages (false, true, true, normal, 1.0f, {}, over, 0.989f, {}, over, 0.824f, {});
            button.addListener (&owner);
            owner.addAndMakeVisible (button);

            styleLabel (labels[i], labelFont, juce::Justification::centredLeft);
            labels[i].setText (kRows[i].text, juce::dontSendNotification);
            owner.addAndMakeVisible (labels[i]);
        }
    }

    static void styleLabel (juce::Label& label, const juce::Font& font, juce::Justification justification)
    {
        label.setFont (font);
        label.setJustificationType (justification);
        label.setEditable (false, false, false);
        label.setColour (juce::Label::textColourId, juce::Colours::white);
        label.setColour (juce::TextEditor::textColourId, juce::Colours::black);
        label.setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    }

    void layOut()
    {
        title.setBounds (88, 6, 212, 26);

        for (size_t i = 0; i < std::size (kRows); ++i)
        {
            buttons[i].setBounds (110, kRows[i].buttonY, 24, 24);
            labels[i].setBounds (150, kRows[i].labelY, 120, 16);
        }
    }

    juce::Label title;
    // Both arrays take their size from kRows, so the loops over kRows stay within them when a row
    // is added.
    std::array<juce::ImageButton, std::size (kRows)> buttons;
    std::array<juce::Label, std::size (kRows)> labels;
};

//==============================================================================
OFLMainComponent::OFLMainComponent (OFLMainWindow* owner, juce::AudioPluginFormatManager& formatManager)
    : m_owner (owner), m_formatManager (formatManager)
{
    auto* settings = CAppSettings::getInstance();

    addAndMakeVisible (m_viewport);
    m_viewport.setScrollBarsShown (false, false);

    // In browser mode the window is only a small control panel beside the page.
    if (settings->getUseElectron() != 0 || settings->getLaunchInBrowser())
        showControlPanel();

    m_currentPanel = kWebViewPanel;
    // Comes last because setSize calls resized, which has to find the viewport and the chosen mode
    // in place.
    setSize (980, 400);
}

OFLMainComponent::~OFLMainComponent()
{
    // After an earlier shutdown this finds the owned pointers empty and does little more than pass
    // the playlist manager a null player again.
    shutdown();
    m_viewport.setViewedComponent (nullptr, false);
}

void OFLMainComponent::paint (juce::Graphics& g)
{
    g.fillAll (kPanelColour);
}

void OFLMainComponent::resized()
{
    if (m_message != nullptr)
        m_message->setBounds (getLocalBounds());

    // The control panel has fixed positions, so in this mode the window's size matters only to the
    // message above.
    if (m_controlPanelMode)
    {
        layOutControlPanel();
        return;
    }

    if (m_webBrowser != nullptr && m_webBrowser->isVisible())
    {
        m_viewport.setSize (getWidth(), getHeight());
        m_webBrowser->setBounds (0, 0, getWidth(), getHeight());

        if (m_pairingPanel != nullptr)
            m_pairingPanel->setBounds (0, 0, getWidth(), getHeight());
    }

    // Runs after the block above and replaces its bounds when both views are visible: a window of
    // 980 by 400 gives an area of 980 by 480.
    if (m_pairingPanel != nullptr && m_pairingPanel->isVisible())
    {
        // The pairing panel keeps its height however small the window is.
        const juce::Rectangle<int> area (0, 0, getWidth(), juce::jmax (getHeight(), kMinPairingHeight));
        m_viewport.setBounds (area);
        m_pairingPanel->setBounds (area);

        if (m_webBrowser != nullptr)
            m_webBrowser->setBounds (area);
    }
}

void OFLMainComponent::layOutControlPanel()
{
    if (m_controlPanel != nullptr)
        m_controlPanel->layOut();

    m_viewport.setBounds (-344, 208, 1024, 800);
}

namespace
{
// A title and a text in the middle of the window, in the panels' colours.
class WindowMessage : public juce::Component
{
public:
    WindowMessage (juce::String title, juce::String text) : m_title (std::move (title)), m_text (std::move (text))
    {
        // Mouse clicks pass through the message to whatever lies beneath it.
        setInterceptsMouseClicks (false, false);
    }

    juce::String describe() const { return m_title + "\n" + m_text; }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (kPanelColour);
        // The width is at most 640 and leaves 48 on either side: a 980 wide window gives 640, a
        // 600 wide one gives 504. The height is 240 in any window, of which the title takes the
        // top 40 and the text the other 200.
        auto area = getLocalBounds().reduced (48).withSizeKeepingCentre (juce::jmin (640, getWidth() - 96), 240);
        g.setColour (juce::Colours::white);
        g.setFont (juce::Font (22.0f, juce::Font::bold));
        g.drawFittedText (m_title, area.removeFromTop (40), juce::Justification::centredLeft, 2);
        g.setColour (juce::Colours::white.withAlpha (0.85f));
        g.setFont (juce::Font (16.0f));
        g.drawFittedText (m_text, area, juce::Justification::topLeft, 12, 1.0f);
    }

private:
    juce::String m_title, m_text;
};
} // namespace

void OFLMainComponent::showMessage (const juce::String& title, const juce::String& text)
{
    if (m_webBrowser != nullptr)
        m_webBrowser->setVisible (false);

    // Assigning a new message destroys the previous one, which thereby leaves this component, so
    // messages do not pile up.
    m_message = std::make_unique<WindowMessage> (title, text);
    addAndMakeVisible (*m_message);
    m_message->setBounds (getLocalBounds());
}

juce::String OFLMainComponent::getShownMessage() const
{
    // WindowMessage is a type local to this source, so the member holds it by a more general type
    // and the cast is the way back to describe. A null member gives an empty string, as does a
    // hidden message.
    auto* message = dynamic_cast<WindowMessage*> (m_message.get());
    return message != nullptr && message->isVisible() ? message->describe() : juce::String();
}

void OFLMainComponent::showControlPanel()
{
    // Has to be set before resized is called below, since resized picks the control panel's layout
    // by it. A second call reuses the panel that exists.
    m_controlPanelMode = true;

    if (m_webBrowser != nullptr)
        m_webBrowser->setVisible (false);

    if (m_controlPanel == nullptr)
        m_controlPanel = std::make_unique<ControlPanel> (*this);

    resized();
}

void OFLMainComponent::buttonClicked (juce::Button* button)
{
    const auto name = button->getName();
    auto* app = OrvaneForLyvoApplication::getApp();

    // Quit goes out as a navigation through the remote manager and needs no application object, so
    // it is tested before the null check that guards the other buttons.
    if (name == "Quit")
        navigateWebInterface ("quit");
    else if (app == nullptr)
        return;
    else if (name == "Device Settings")
        app->invokeCommand (kDeviceSettingsPanel);
    else if (name == "Pairing")
        app->invokeCommand (kPairingPanel);
    else if (name == "EQ")
        app->invokeCommand (kEqualizerPanel);
}

void OFLMainComponent::navigateWebInterface (const juce::String& page, const juce::String& id)
{
    if (auto* remote = OrvaneRemoteManager::getInstance())
        remote->setNavigation (page, id);
}

bool OFLMainComponent::showWebPage (const juce::String& url)
{
    if (m_webBrowser == nullptr)
    {
        // The browser engine runs as a process of its own, started only when the
        // interface is first shown here (never in browser mode).
        m_webBrowser = OrvaneWebBrowserComponent::create();

        // On failure the mode and any control panel stay as they were, and the next call tries to
        // create the view again.
        if (m_webBrowser == nullptr)
            return false;
    }

    m_controlPanelMode = false;

    if (m_controlPanel != nullptr)
        m_controlPanel.reset();

    // resized gives the view its size only when it is visible and control panel mode is off, so
    // both are settled before that call.
    m_webBrowser->setVisible (true);
    // The false leaves ownership with m_webBrowser; with true the viewport would delete the view
    // as well.
    m_viewport.setViewedComponent (m_webBrowser.get(), false);
    m_viewport.setTopLeftPosition (0, 0);
    resized();
    // No refresh after the address: the engine would reload the page it is
    // leaving instead of loading the new one.
    m_webBrowser->goToURL (url);
    return true;
}

//==============================================================================
juce::DocumentWindow* OFLMainComponent::getDeviceWindow() const noexcept
{
    return m_deviceWindow.get();
}

juce::DocumentWindow* OFLMainComponent::getEqualizerWindow() const noexcept
{
    return m_equalizerWindow.getComponent();
}

juce::DocumentWindow* OFLMainComponent::getPluginWindow() const noexcept
{
    return m_pluginWindow.getComponent();
}

juce::DocumentWindow* OFLMainComponent::getPairingWindow() const noexcept
{
    return m_pairingWindow.get();
}

void OFLMainComponent::showPanel (int commandId)
{
    switch (commandId)
    {
        case kDeviceSettingsPanel:
        {
            // Made on first use and kept. The raw m_deviceSettings is taken before release gives
            // the component to the window, so it is valid only as long as that window, and
            // shutdown clears the two together.
            if (m_deviceWindow == nullptr)
            {
                auto content = std::make_unique<AudioSettingsComponent> (*getAudioDeviceManager());
                content->setSize (600, 520);
                m_deviceSettings = content.get();
                m_deviceWindow = std::make_unique<KavelDeviceWindow> (content.release());
                // The window's constructor already shows it, so it is hidden again until its
                // bounds are set.
                m_deviceWindow->setVisible (false);
            }

            // Each opening keeps the position but puts the size back to 480 by 500.
            m_deviceWindow->setBounds (m_deviceWindow->getX(), m_deviceWindow->getY(), 480, 500);
            m_deviceWindow->setVisible (true);
            // The window may have been hidden while the device changed, so the controls are
            // rebuilt on each opening.
            m_deviceSettings->updateAllControls();
            m_deviceWindow->toFront (true);
            break;
        }

        case kWebViewPanel:
            if (m_pairingPanel != nullptr)
                m_pairingPanel->setVisible (false);

            if (m_webBrowser != nullptr)
            {
                m_viewport.setViewedComponent (m_webBrowser.get(), false);
                // In control panel mode the page stays hidden even when its panel is asked for.
                m_webBrowser->setVisible (! m_controlPanelMode);
            }

            m_currentPanel = commandId;
            break;

        case kPairingPanel:
            m_currentPanel = commandId;

            // The panel is kept after its first use, so the navigation below goes out on the first
            // opening and not on later ones.
            if (m_pairingPanel == nullptr)
            {
                m_pairingPanel = std::make_unique<OFPPairingComponent> (OrvaneRemoteManager::getInstance());
                m_pairingPanel->setVisible (false);
                // The pages show their Remotes page beside the window. The id
                // tells them that the window opened it: a phone that asks to pair
                // sends them there afterwards with no id, and only then do they
                // say that a phone asks.
                navigateWebInterface ("pairing", "window");
            }

            if (m_pairingWindow != nullptr)
            {
                m_pairingWindow->setVisible (true);
                m_pairingWindow->toFront (true);
            }
            else
            {
                m_pairingWindow = std::make_unique<OrvaneDocumentWindow> ("Pairing");
                // The window does not own the panel, which is why shutdown destroys the window
                // first and the panel after it.
                m_pairingWindow->setContentNonOwned (m_pairingPanel.get(), false);
                m_pairingPanel->setVisible (true);
                m_pairingWindow->setBounds (m_pairingWindow->getX(), m_pairingWindow->getY(), 650, 350);
                m_pairingWindow->setVisible (true);
            }

            m_pairingPanel->updateStatus();
            break;

        case kEqualizerPanel:
        {
            m_currentPanel = commandId;

            if (m_equalizerWindow == nullptr && m_audioHost != nullptr)
            {
                auto node = m_audioHost->getFilterGraph().getNodeForId (m_audioHost->getNodeIdForKind (kGraphNodeEqualizer));
                m_equalizerWindow = KavelPluginWindow::getWindowFor (node.get());

                // A new window shows itself at once. Without this line the toggle below would take
                // it for an open one and hide it on the very first command.
                if (m_equalizerWindow != nullptr)
                    m_equalizerWindow->setVisible (false);
            }

            if (m_equalizerWindow == nullptr)
                break;

            // The command works as a switch: a hidden window is sized to 840 by 470 at its old
            // position and shown, a visible one is hidden.
            if (! m_equalizerWindow->isVisible())
            {
                m_equalizerWindow->setBounds (m_equalizerWindow->getX(), m_equalizerWindow->getY(), 840, 470);
                m_equalizerWindow->setVisible (true);
            }
            else
            {
                m_equalizerWindow->setVisible (false);
                m_equalizerWindow->toFront (false);
            }
            break;
        }

        case kPluginPanel:
        {
            if (m_audioHost == nullptr)
                break;

            // Read again on each command, because rebuilding the chain can change the node; 0
            // means that there is no plug-in.
            m_pluginNodeId = m_audioHost->getNodeIdForKind (kGraphNodePlugin);

            if (m_pluginWindow == nullptr && m_pluginNodeId != 0)
            {
                auto node = m_audioHost->getFilterGraph().getNodeForId (m_pluginNodeId);
                m_pluginWindow = KavelPluginWindow::getWindowFor (node.get());

                if (m_pluginWindow != nullptr)
                    m_pluginWindow->toFront (true);
            }

            // This also brings back a window that its close button has hidden.
            if (m_pluginWindow != nullptr)
                m_pluginWindow->setVisible (true);
            break;
        }

        default:
            break;
    }
}

//==============================================================================
void OFLMainComponent::loadGraph()
{
    std::unique_ptr<juce::PluginDescription> description;

    if (auto xml = CAppSettings::getInstance()->getPluginDescription (1))
    {
        description = std::make_unique<juce::PluginDescription>();

        // A description that cannot be read is dropped, so the graph is built without a plug-in
        // and m_pluginDescription keeps its earlier value.
        if (description->loadFromXml (*xml))
            m_pluginDescription = *description;
        else
            description.reset();
    }

    // The link is built on the old host's equaliser, so it goes before that host. Clearing it also
    // makes applySettingsToGraph give the new equaliser its starting values.
    m_equaliserLink.reset();
    // Without this separate reset, the next line would construct the new host while the old one
    // still existed.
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

    // These calls need the nodes made above, and restorePluginState also needs m_pluginNodeId.
    setFilePlayerDeviceMaxRate();
    applySettingsToGraph();
    restorePluginState();

    // One line that says what runs, for runs nobody watches.
    juce::StringArray nodes;

    for (auto* node : m_audioHost->getFilterGraph().getGraph().getNodes())
        nodes.add (node->getProcessor()->getName());

    auto* device = getAudioDeviceManager()->getCurrentAudioDevice();
    // The joined string is a temporary that lives until the call ends, so its raw pointer is valid
    // throughout. Without a device the name is printed empty.
    std::fprintf (stderr, "Orvane: Processing graph on \"%s\": %s\n",
                  device != nullptr ? device->getName().toRawUTF8() : "", nodes.joinIntoString (", ").toRawUTF8());
    std::fflush (stderr);
}

// Reuses the current host, so callers check m_audioHost first. Without a description the id
// becomes 0, the value by which the other methods know that there is no plug-in.
void OFLMainComponent::rebuildChain (const juce::PluginDescription* description)
{
    m_audioHost->createDefaultNodes (description);
    m_audioHost->connectGraph (kSourceFilePlayer);
    m_pluginNodeId = description != nullptr ? m_audioHost->getNodeIdForKind (kGraphNodePlugin) : 0;
}

void OFLMainComponent::insertPlugin (const juce::PluginDescription& description)
{
    if (m_audioHost == nullptr || m_audioHost->getInternalProcessor (kGraphNodeFilePlayer) == nullptr)
        return;

    // The window shows the old plug-in's editor and points at its node, so it is closed before the
    // rebuild replaces them.
    if (m_pluginNodeId != 0)
        KavelPluginWindow::closeWindowsFor (juce::AudioProcessorGraph::NodeID (m_pluginNodeId));

    rebuildChain (&description);
    // Nothing is written to the settings here; savePluginState does that. The stored state is not
    // applied either, so the new plug-in keeps the state it was created with.
    m_chosenPluginDescription = description;
    m_pluginDescription = description;
    setFilePlayerDeviceMaxRate();
    applySettingsToGraph();
}

void OFLMainComponent::removePlugin()
{
    if (m_audioHost == nullptr)
        return;

    if (m_pluginNodeId != 0)
    {
        if (m_pluginWindow != nullptr)
            m_pluginWindow->setVisible (false);

        KavelPluginWindow::closeWindowsFor (juce::AudioProcessorGraph::NodeID (m_pluginNodeId));
    }

    rebuildChain (nullptr);
    applySettingsToGraph();

    auto* settings = CAppSettings::getInstance();
    // The node id is 0 after the rebuild, so a later savePluginState returns early and does not
    // write the removed plug-in's description back.
    settings->setPluginDescription (1, nullptr);
    settings->save();
}

void OFLMainComponent::setFilePlayerDeviceMaxRate()
{
    auto* device = getAudioDeviceManager()->getCurrentAudioDevice();

    // With no device, or one that lists no rates, the file player keeps the value it has.
    if (device == nullptr)
        return;

    const auto rates = device->getAvailableSampleRates();

    if (rates.isEmpty())
        return;

    double highest = 0.0;

    // Compares every entry, so the order of the list does not matter: 44100, 192000, 96000 gives
    // 192000.
    for (const auto rate : rates)
        highest = juce::jmax (highest, rate);

    setValue (paramSetOf (m_audioHost.get(), kGraphNodeFilePlayer), kFpDeviceMaxRate, (double) juce::roundToInt (highest));
}

// Runs after each build of the chain. A node that is missing gives a null set, so its values are
// skipped while the others are still applied.
void OFLMainComponent::applySettingsToGraph()
{
    if (m_audioHost == nullptr)
        return;

    auto* settings = CAppSettings::getInstance();
    auto* filePlayer = paramSetOf (m_audioHost.get(), kGraphNodeFilePlayer);

    setValue (filePlayer, kFpBypassMode, settings->getBypassMode());
    setValue (filePlayer, kFpDop, false);
    setValue (filePlayer, kFpDsdGain, (double) settings->getDsdGain());
    setValue (filePlayer, kFpDsdFilter, settings->getDsdFilterEnabled());
    setValue (filePlayer, kFpUpSample, settings->getUpSample());
    setValue (filePlayer, kFpPassThrough, 0);

    auto* equaliser = paramSetOf (m_audioHost.get(), kGraphNodeEqualizer);

    // The output stage follows the file player's DoP and bypass values and the
    // equaliser's bypass.
    if (auto* outputStage = dynamic_cast<KavelMeterAudioProcessor*> (m_audioHost->getInternalProcessor (kGraphNodeMeters)))
    {
        // Passed on again with each call, so that the output stage does not stay with the sets of
        // an earlier chain.
        outputStage->setFilePlayerParams (filePlayer);
        outputStage->setEqualizerParams (equaliser);
    }

    setValue (paramSetOf (m_audioHost.get(), kGraphNodeMeters), kOutputStageGain, (double) settings->getMainGain());

    // The setting says enabled and the parameter says bypass, so the value is inverted: an enabled
    // equaliser gives false.
    const auto bypass = settings->getEQEnabled() == false;
    auto* eqProcessor = dynamic_cast<KWMEQAudioProcessor*> (m_audioHost->getInternalProcessor (kGraphNodeEqualizer));

    // The equaliser starts from the bands the user left, kept in the settings
    // with every change. Later calls (a plug-in put in or taken out) keep the
    // same equaliser and leave its values alone.
    if (m_equaliserLink == nullptr && eqProcessor != nullptr)
    {
        m_equaliserLink = std::make_unique<EqualiserSettingsLink> (*eqProcessor);

        if (! m_equaliserLink->restore())
        {
            // No bands stored yet: the stored preset, then PresetUpdate, which
            // makes the equaliser load it: once in the node's order and once in
            // the processor's.
            setValue (equaliser, kEqualizerPreset, settings->getEQPreset());
            setValue (equaliser, kEqualizerPresetUpdate, 1);
            setValue (equaliser, kEqualizerBypass, bypass);
            setValue (equaliser, kEqualizerPreset, settings->getEQPreset());
            setValue (equaliser, kEqualizerBypass, bypass);
            setValue (equaliser, kEqualizerPresetUpdate, 1);
        }
    }

    // Runs on each call, even after stored bands were restored, so the enabled setting has the
    // last word on bypass.
    setValue (equaliser, kEqualizerBypass, bypass);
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

    // Reverses the encoding made in savePluginState. Text that does not decode, or decodes to
    // nothing, is skipped and the plug-in keeps the state it has.
    if (state.fromBase64Encoding (xml->getAllSubText().trim()) && state.getSize() > 0)
        node->getProcessor()->setStateInformation (state.getData(), (int) state.getSize());
}

void OFLMainComponent::savePluginState()
{
    if (m_audioHost == nullptr || m_pluginNodeId == 0)
        return;

    auto node = m_audioHost->getFilterGraph().getNodeForId (m_pluginNodeId);
    // The cast gives null for a node that holds one of the graph's own processors, so only a
    // hosted plug-in is saved.
    auto* plugin = node != nullptr ? dynamic_cast<juce::AudioPluginInstance*> (node->getProcessor()) : nullptr;

    if (plugin == nullptr)
        return;

    auto* settings = CAppSettings::getInstance();
    const auto description = plugin->getPluginDescription().createXml();
    settings->setPluginDescription (1, description.get());

    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    juce::XmlElement stateXml ("STATE");
    // This is the framework's own base64 form, with the byte count and a dot in front: three bytes
    // give "3." and four characters. An ordinary base64 decoder does not read it.
    stateXml.addTextElement (state.toBase64Encoding());
    settings->setPluginState (1, &stateXml);
    // Description and state are both set before this one save, so the file gets them as a pair.
    settings->save();
}

//==============================================================================
void OFLMainComponent::shutdown()
{
    // The view is not deleted: the framework's view waits, without a bound, for
    // a page event it has handed to the message loop, which has stopped by now.
    // The engine process ends by itself when this program does.
    if (m_webBrowser != nullptr)
    {
        // Its engine ends with this program: nobody is told any more.
        WebViewThread::setEngineEndedCallback (nullptr);
        m_viewport.setViewedComponent (nullptr, false);
        m_webBrowser->setVisible (false);
        // release leaves the pointer null without deleting the view, so a second shutdown passes
        // over this block.
        juce::ignoreUnused (m_webBrowser.release());
    }

    // The getters share the return type juce::DocumentWindow*, which lets one list hold different
    // kinds of window; those never opened are null.
    for (auto* window : { getEqualizerWindow(), getDeviceWindow(), getPluginWindow(), getPairingWindow() })
        if (window != nullptr)
            window->setVisible (false);

    if (m_audioHost != nullptr)
    {
        // The plug-in can be asked for its state only while the graph exists, so this comes well
        // before the host is destroyed.
        savePluginState();
        m_audioHost->stopAudio();
    }

    // The bands are stored while the equaliser still exists, and the link is then dropped before
    // the host.
    if (m_equaliserLink != nullptr)
        m_equaliserLink->store();

    m_equaliserLink.reset();

    // The editor windows go before m_audioHost, because their editors belong to processors that
    // the host owns. closeAllWindows below removes those that no member points to.
    delete m_equalizerWindow.getComponent();
    m_deviceWindow.reset();
    m_deviceSettings = nullptr;
    m_pairingWindow.reset();
    m_pairingPanel.reset();
    delete m_pluginWindow.getComponent();
    KavelPluginWindow::closeAllWindows();

    // The playlist manager was given a raw pointer to the file player in loadGraph, so it is
    // cleared before the host goes.
    if (auto* app = OrvaneForLyvoApplication::getApp())
        app->getPlaylistManager().setFilePlayer (nullptr);

    m_audioHost.reset();
}
