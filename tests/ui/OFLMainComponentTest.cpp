// The main component's processing graph on the process-wide Virtual Output
// device: the stored settings the processors start from, the plug-in's stored
// description and state, the order of the shutdown, and the device window.
#include "app/CAppSettings.h"
#include "audio/AudioFormatList.h"
#include "engine/CDeviceManager.h"
#include "engine/CKavelFilePlayerAudioProcessor.h"
#include "engine/CKavelProcessor.h"
#include "engine/GraphDocumentComponent.h"
#include "engine/GraphNodeKind.h"
#include "processors/KavelMeterAudioProcessor.h"
#include "remote/coordinator/PlayerQueue.h"
#include "tests/remote/CoordinatorTestSupport.h"
#include "tests/support/StderrCapture.h"
#include "tests/support/TestEnvironment.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/KavelPluginWindow.h"
#include "ui/OFLMainComponent.h"
#include "ui/OFPPairingComponent.h"

#include <gtest/gtest.h>

namespace
{
// Each test holds one main component at a time and may build it several times. CAppSettings
// outlives a rebuild, so a second build() starts from what the first one stored, which is how the
// tests stand in for a restart of the program.
class MainComponentTest : public UiTest::WindowTest
{
protected:
    void TearDown() override
    {
        // The component holds on to things the base fixture set up (it was built with *formats),
        // so it goes before the base class takes them down.
        component.reset();
        WindowTest::TearDown();
    }

    // A main component with its graph, as the main window's first pass builds it.
    void build()
    {
        // Without this the assignment below would construct the new component while the old one
        // still lived, and two graphs would share the one device manager for a moment.
        component.reset();
        // It stays in scope to the end of the method, so it covers loadGraph() as well as the
        // constructor.
        StderrCapture quiet (TestEnvironment::home().getChildFile ("stderr.txt"));
        component = std::make_unique<OFLMainComponent> (nullptr, *formats);
        component->loadGraph();
    }

    // Null when the graph has no processor of that kind, or one that is not a CKavelProcessor: the
    // cast turns both into a null pointer.
    CParamSet* params (int kind) const
    {
        auto* processor = dynamic_cast<CKavelProcessor*> (component->getGraphDocument()->getInternalProcessor (kind));
        return processor != nullptr ? processor->getParamSet() : nullptr;
    }

    // There is no null check here, so a kind whose processor may be missing has to be checked with
    // params() first; otherwise a failed build crashes the test instead of failing it.
    juce::var value (int kind, int index) const { return params (kind)->getParamValue (index)->getValue(); }

    // Looked up by node id on each call, so after a rebuild it gives the new graph's instance. The
    // raw pointer is good only while the graph keeps the node: call it again after build(),
    // removePlugin() or shutdown().
    UiTest::StatePlugin* plugin() const
    {
        auto node = component->getGraphDocument()->getFilterGraph().getNodeForId (component->getPluginNodeId());
        return node != nullptr ? dynamic_cast<UiTest::StatePlugin*> (node->getProcessor()) : nullptr;
    }

    std::unique_ptr<OFLMainComponent> component;
};

TEST_F (MainComponentTest, GraphStartsFromTheStoredSettings)
{
    // The settings are written before build(), because the processors take their starting values
    // from them while the graph is built.
    auto* settings = CAppSettings::getInstance();
    settings->setBypassMode (true);
    settings->setDsdGain (3.5f);
    settings->setDsdFilterEnabled (true);
    settings->setUpSample (true);
    settings->setMainGain (-9.5f);
    settings->setEQPreset (4);
    settings->setEQEnabled (false);

    build();

    ASSERT_NE (params (kGraphNodeFilePlayer), nullptr);
    EXPECT_TRUE ((bool) value (kGraphNodeFilePlayer, kFpBypassMode));
    EXPECT_FALSE ((bool) value (kGraphNodeFilePlayer, kFpDop));
    // 3.5 here and -9.5 below have exact float values, so the trip through a float setting still
    // compares equal as a double; 0.1 would not.
    EXPECT_DOUBLE_EQ ((double) value (kGraphNodeFilePlayer, kFpDsdGain), 3.5);
    EXPECT_TRUE ((bool) value (kGraphNodeFilePlayer, kFpDsdFilter));
    EXPECT_TRUE ((bool) value (kGraphNodeFilePlayer, kFpUpSample));
    EXPECT_EQ ((int) value (kGraphNodeFilePlayer, kFpPassThrough), 0);
    // The highest rate Virtual Output offers.
    EXPECT_EQ ((int) value (kGraphNodeFilePlayer, kFpDeviceMaxRate),
               (int) getAudioDeviceManager()->getCurrentAudioDevice()->getAvailableSampleRates().getLast());

    EXPECT_DOUBLE_EQ ((double) value (kGraphNodeMeters, kMeterParamGain), -9.5);

    // The equaliser's parameters are reached by bare position, so a change in their order has to
    // be followed here.
    EXPECT_EQ ((int) value (kGraphNodeEqualizer, 21), 4);
    EXPECT_EQ ((int) value (kGraphNodeEqualizer, 23), 1);
    EXPECT_TRUE ((bool) value (kGraphNodeEqualizer, 22)); // kEQEnabled off: bypassed
}

TEST_F (MainComponentTest, PluginDescriptionAndStateSurviveARestart)
{
    build();
    component->insertPlugin (UiTest::StatePlugin::describe());
    ASSERT_NE (plugin(), nullptr);

    // Every byte value, so that the base-64 text is tested whole.
    juce::MemoryBlock blob;
    // Appends the lowest-addressed byte of the int, which on a little-endian machine is its value:
    // 0 to 255 in order, 256 bytes in all.
    for (int i = 0; i < 256; ++i)
        blob.append (&i, 1);
    plugin()->state = blob;
    component->savePluginState();

    auto stored = CAppSettings::getInstance()->getPluginState (1);
    ASSERT_NE (stored, nullptr);
    EXPECT_EQ (stored->getTagName(), "STATE");
    // JUCE's own base-64 form puts the byte count and a dot in front, here "256.", so the text
    // must be compared with JUCE's encoding and not a standard one. The trim drops white space the
    // XML may put around it.
    EXPECT_EQ (stored->getAllSubText().trim(), blob.toBase64Encoding());
    auto description = CAppSettings::getInstance()->getPluginDescription (1);
    ASSERT_NE (description, nullptr);
    EXPECT_TRUE (description->toString().contains (UiTest::StatePlugin::kName));

    // A new run: the settings come from the file, the graph from the settings.
    component.reset();
    // The component has to be gone by now: its destructor runs the shutdown, which saves the
    // plug-in's state into these settings. Pointers from an earlier getInstance() are dead after
    // this line, so the code below asks for the instance again.
    CAppSettings::deleteInstance();
    build();

    // Nothing called insertPlugin() in this run, so a plug-in found here was created from the
    // stored description alone.
    ASSERT_NE (plugin(), nullptr);
    EXPECT_EQ (plugin()->state, blob);

    // Taking the plug-in out forgets it for the next run.
    component->removePlugin();
    // Node id 0 stands for "no plug-in".
    EXPECT_EQ (component->getPluginNodeId(), 0u);
    EXPECT_EQ (CAppSettings::getInstance()->getPluginDescription (1), nullptr);
    build();
    EXPECT_EQ (component->getPluginNodeId(), 0u);
}

// Records the shutdown's steps as the device, the node window and the plug-in see them.
class ShutdownRecorder : public juce::AudioIODeviceCallback,
                         public juce::ComponentListener
{
public:
    // Blocks are not recorded: they arrive on the audio thread, would race with the test's use of
    // the list, and would break its exact comparison.
    void audioDeviceIOCallbackWithContext (const float* const*, int, float* const*, int, int,
                                           const juce::AudioIODeviceCallbackContext&) override
    {
    }
    void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
    void audioDeviceStopped() override { UiTest::events().push_back ("device closed"); }

    void componentVisibilityChanged (juce::Component& component) override
    {
        // The callback comes for showing as well as hiding; only hiding is a step of the shutdown.
        if (! component.isVisible())
            UiTest::events().push_back ("window hidden");
    }

    void componentBeingDeleted (juce::Component&) override { UiTest::events().push_back ("window deleted"); }
};

TEST_F (MainComponentTest, ShutdownSavesThenClosesTheDeviceThenDeletesWindowsThenTheGraph)
{
    build();
    component->insertPlugin (UiTest::StatePlugin::describe());
    ASSERT_NE (plugin(), nullptr);
    plugin()->state.append ("kept", 4);

    component->showPanel (OFLMainComponent::kPluginPanel);
    auto* window = component->getPluginWindow();
    ASSERT_NE (window, nullptr);
    EXPECT_TRUE (window->isVisible());

    ShutdownRecorder recorder;
    // It is not removed again, as the shutdown deletes the window while the recorder still exists.
    // `window` dangles from then on.
    window->addComponentListener (&recorder);
    getAudioDeviceManager()->addAudioCallback (&recorder);
    auto& player = component->getGraphDocument()->getGraphPlayer();
    // Cleared last, so that nothing from inserting the plug-in or opening its window counts as a
    // step of the shutdown.
    UiTest::events().clear();

    component->shutdown();
    // The recorder is a local, so the manager must drop it before the test returns. With the
    // device already closed this adds no second "device closed".
    getAudioDeviceManager()->removeAudioCallback (&recorder);

    // The whole list is compared, so a step that is missing, repeated or out of place fails. The
    // state has to be read while the plug-in lives, the device must stop calling the graph before
    // anything in it is freed, and the window showing the plug-in goes before the plug-in does.
    EXPECT_EQ (UiTest::events(), (std::vector<juce::String> { "window hidden", "state saved", "device closed",
                                                               "window deleted", "plug-in deleted" }));
    EXPECT_EQ (component->getGraphDocument(), nullptr);
    EXPECT_EQ (component->getPluginWindow(), nullptr);
    EXPECT_EQ (KavelPluginWindow::getNumOpenWindows(), 0);
    EXPECT_EQ (getAudioDeviceManager()->getCurrentAudioDevice(), nullptr);
    juce::ignoreUnused (player);

    // The state saved on the way out is there for the next run.
    auto stored = CAppSettings::getInstance()->getPluginState (1);
    ASSERT_NE (stored, nullptr);
    juce::MemoryBlock expected ("kept", 4);
    EXPECT_EQ (stored->getAllSubText().trim(), expected.toBase64Encoding());
}

TEST_F (MainComponentTest, ShutdownWhilePlayingStopsTheAudioBeforeTheGraphGoes)
{
    registerAudioFormats();
    build();
    auto* player = dynamic_cast<CKavelFilePlayerAudioProcessor*> (component->getGraphDocument()->getInternalProcessor (kGraphNodeFilePlayer));
    ASSERT_NE (player, nullptr);

    auto list = std::make_shared<CTrackList>();
    list->addTrack (CoordinatorTest::wavTrack ("Playing", 20));
    startPlayerList (*player, list, 0);
    // The state alone could be set before any sound is made; a position beyond 4096 samples shows
    // that blocks are really passing through the graph.
    ASSERT_TRUE (UiTest::pumpUntil ([player] { return (int) player->getParam (kFpPlayState) == kPlayStatePlaying
                                                      && (juce::int64) player->getParam (kFpSamplePosition) > 4096; }, 30000));

    // The audio thread is inside the graph right now; the shutdown must take
    // the device away from it before the graph is deleted.
    component->showPanel (OFLMainComponent::kDeviceSettingsPanel);
    // `player` belongs to the graph and dangles after this call.
    component->shutdown();

    EXPECT_EQ (component->getGraphDocument(), nullptr);
    EXPECT_EQ (component->getDeviceWindow(), nullptr);
    EXPECT_EQ (getAudioDeviceManager()->getCurrentAudioDevice(), nullptr);

    // A second shutdown (the destructor's) finds nothing left to do.
    component->shutdown();
}

// Searches depth first and returns the first box whose current text matches exactly, or null. A
// box with another text is not the end of its branch: its children are searched too.
const juce::ComboBox* findComboShowing (const juce::Component& parent, const juce::String& text)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* box = dynamic_cast<const juce::ComboBox*> (child); box != nullptr && box->getText() == text)
            return box;

        if (auto* found = findComboShowing (*child, text))
            return found;
    }

    return nullptr;
}

// Matches any entry of a box's list, selected or not: a box showing "48000 Hz" that also lists
// "96000 Hz" is found here but not by findComboShowing(). Null therefore means that no box at any
// depth offers the text.
juce::ComboBox* findComboOffering (juce::Component& parent, const juce::String& itemText)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* box = dynamic_cast<juce::ComboBox*> (child))
            for (int i = 0; i < box->getNumItems(); ++i)
                if (box->getItemText (i) == itemText)
                    return box;

        if (auto* found = findComboOffering (*child, itemText))
            return found;
    }

    return nullptr;
}

TEST_F (MainComponentTest, DeviceWindowShowsTheDeviceAndSavesARateChange)
{
    build();

    component->showPanel (OFLMainComponent::kDeviceSettingsPanel);
    auto* window = component->getDeviceWindow();
    ASSERT_NE (window, nullptr);
    EXPECT_TRUE (window->isVisible());
    EXPECT_EQ (window->getName(), "Device Settings");
    EXPECT_EQ (window->getWidth(), 480);
    EXPECT_EQ (window->getHeight(), 500);
    EXPECT_NE (findComboShowing (*window, "Virtual Output"), nullptr) << "the window does not show the open device";

    // The window offers no rate: the player switches it, as here, and the window
    // stores the switch.
    EXPECT_EQ (findComboOffering (*window, "96000 Hz"), nullptr);
    auto* manager = getAudioDeviceManager();
    // Picks a rate that differs from the present one, 48000 when at 96000 and otherwise 96000;
    // setting the same rate again would change nothing and leave nothing to store.
    const auto wanted = manager->getCurrentAudioDevice()->getCurrentSampleRate() == 96000.0 ? 48000.0 : 96000.0;
    auto setup = manager->getAudioDeviceSetup();
    setup.sampleRate = wanted;
    // The call returns an error text, empty on success. `true` marks the setup as the user's
    // choice, which is what makes the manager keep it in the state it hands out for storing.
    ASSERT_EQ (manager->setAudioDeviceSetup (setup, true), "");
    EXPECT_TRUE (UiTest::pumpUntil ([&] { return manager->getCurrentAudioDevice()->getCurrentSampleRate() == wanted; }));

    // Reads the settings afresh at each poll. The 0.0 for "nothing stored" can never equal the
    // wanted rate.
    auto storedRate = []
    {
        auto state = CAppSettings::getInstance()->getAudioDeviceState();
        return state != nullptr ? state->getDoubleAttribute ("audioDeviceRate") : 0.0;
    };
    // The manager announces a change through the message loop, so the store happens only once
    // messages have been pumped.
    EXPECT_TRUE (UiTest::pumpUntil ([&] { return storedRate() == wanted; }));
    // Checks the file itself and not just the settings in memory. The closing quote is left out of
    // the search, so that both "96000" and "96000.0" match.
    EXPECT_TRUE (getSettingsFile().loadFileAsString().contains ("audioDeviceRate=\"" + juce::String ((int) wanted)));

    // Closing only hides it; the next request shows the same window.
    window->closeButtonPressed();
    EXPECT_FALSE (window->isVisible());
    component->showPanel (OFLMainComponent::kDeviceSettingsPanel);
    EXPECT_EQ (component->getDeviceWindow(), window);
    EXPECT_TRUE (window->isVisible());
}

TEST_F (MainComponentTest, EqualiserCommandShowsThenHidesItsWindowAndDropsAreIgnored)
{
    build();
    component->showPanel (OFLMainComponent::kEqualizerPanel);
    auto* window = component->getEqualizerWindow();
    ASSERT_NE (window, nullptr);
    EXPECT_TRUE (window->isVisible());
    EXPECT_EQ (window->getWidth(), 840);
    EXPECT_EQ (window->getHeight(), 470);
    EXPECT_EQ (component->getCurrentPanel(), OFLMainComponent::kEqualizerPanel);

    // Asking for the equaliser while it is shown hides it. The window is kept, so the same pointer
    // comes back.
    component->showPanel (OFLMainComponent::kEqualizerPanel);
    EXPECT_EQ (component->getEqualizerWindow(), window);
    EXPECT_FALSE (window->isVisible());

    // A node that yields no editor opens no window.
    auto& graph = component->getGraphDocument()->getFilterGraph();
    // The node may be absent, hence the null check; the window is then not tested.
    auto noiseReduction = graph.getNodeForId (component->getGraphDocument()->getNodeIdForKind (kGraphNodeNoiseReduction));

    if (noiseReduction != nullptr)
    {
        EXPECT_EQ (KavelPluginWindow::getWindowFor (noiseReduction.get()), nullptr);
    }

    // Drops on the window are taken (so the desktop does not open them) and ignored.
    EXPECT_TRUE (component->isInterestedInFileDrag ({ "/tmp/a.flac" }));
    component->filesDropped ({ "/tmp/a.flac" }, 10, 10);
    // The current panel still names the equaliser although its window is hidden: neither hiding it
    // nor the drop changes that value.
    EXPECT_EQ (component->getCurrentPanel(), OFLMainComponent::kEqualizerPanel);
    KavelPluginWindow::closeAllWindows();
}
TEST_F (MainComponentTest, PairingWindowShowsTheRemotesAndKeepsItsPanelAtLeast480High)
{
    build();
    auto* settings = CAppSettings::getInstance();

    component->showPanel (OFLMainComponent::kPairingPanel);
    auto* window = component->getPairingWindow();
    auto* panel = component->getPairingPanel();
    ASSERT_NE (window, nullptr);
    ASSERT_NE (panel, nullptr);
    EXPECT_TRUE (window->isVisible());
    EXPECT_EQ (window->getName(), "Pairing");
    EXPECT_EQ (window->getWidth(), 650);
    EXPECT_EQ (window->getHeight(), 350);
    EXPECT_EQ (window->getContentComponent(), static_cast<juce::Component*> (panel));
    EXPECT_EQ (component->getCurrentPanel(), OFLMainComponent::kPairingPanel);

    // No remote yet: how to connect one.
    EXPECT_FALSE (panel->isPaired());
    EXPECT_EQ (panel->getConnectionText(), "Check that your WiFi network matches and Launch iOS app.");

    // A main window lower than the panel still lays it out 480 high.
    component->setSize (900, 300);
    // The panel takes its size from the main component, not from its own 650x350 window: the width
    // follows (900), the height is the larger of 300 and 480.
    EXPECT_EQ (panel->getHeight(), 480);
    EXPECT_EQ (panel->getWidth(), 900);

    // Connected remotes are named; the window is the same one, shown again.
    struct Case
    {
        // A code of 0 means no remote in that slot. The names stay stored throughout, so the last
        // case also shows that a name without a code is left out.
        int code1, code2;
        const char* expected;
    };

    settings->setRemoteName (0, "Kitchen iPad");
    settings->setRemoteName (1, "Phone");

    for (const auto& c : { Case { 1234, 0, "Connected to Kitchen iPad" }, Case { 1234, 5678, "Connected to Kitchen iPad, and Phone" },
                           Case { 0, 5678, "Connected to Phone" } })
    {
        SCOPED_TRACE (c.expected);
        // The code comes first and the slot second, the reverse of setRemoteName(); both are ints,
        // so a swap would still compile.
        settings->setRemoteCode (c.code1, 0);
        settings->setRemoteCode (c.code2, 1);
        // Hidden first, so that showPanel() has to bring the window back after the codes have
        // changed.
        window->closeButtonPressed();
        EXPECT_FALSE (window->isVisible());
        component->showPanel (OFLMainComponent::kPairingPanel);
        EXPECT_EQ (component->getPairingWindow(), window);
        EXPECT_TRUE (window->isVisible());
        EXPECT_TRUE (panel->isPaired());
        EXPECT_EQ (panel->getConnectionText(), c.expected);
    }

    component->shutdown();
    EXPECT_EQ (component->getPairingWindow(), nullptr);
}
} // namespace
