// The output stage's editor opened from its graph node: panel switching, the
// gain slider writing "Gain" and kMainGain, hostile gains shown but never
// written back, live meters from a full-scale sine, and the panels polling while
// the stage is prepared again; the small panel with either kind of meters.
#include "app/CAppSettings.h"
#include "engine/GraphDocumentComponent.h"
#include "platform/PlatformAudioDevices.h"
#include "platform/VirtualAudioIODeviceType.h"
#include "processors/KavelMeterAudioProcessor.h"
#include "processors/KavelMeterAudioProcessorEditor.h"
#include "processors/KavelMeterPanels.h"
#include "tests/ui/PanelTestSupport.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/KavelPluginWindow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

using namespace PanelTest;

namespace
{
// Drives the output stage's editor as a user would, over a real graph and window, and checks three
// places that must agree: the stage's "Gain" parameter, the stored main gain and what the panels
// show. Each test calls openEditor() first, which fills graph, stage and window; the stage and the
// current panel are then reached through them. Values travel between parameter and panel on the
// message loop, so a test pumps between a change and its check. The settings and the virtual
// device are shared by the whole process, so SetUp and TearDown put them back.
class OutputStageEditor : public UiTest::WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();

        // GoogleTest still calls TearDown after a SetUp that stops here, so TearDown has to cope
        // with a null graph and no windows.
        if (notReady())
            return;

        // The tests leave -20 in this process-wide setting; without the reset a test's result
        // would depend on which one ran before it.
        CAppSettings::getInstance()->setMainGain (0.0f);
    }

    void TearDown() override
    {
        // The order matters: a JUCE editor must be gone before its processor, so the windows close
        // before the graph is dropped, and the graph goes before the device it may have been
        // given.
        KavelPluginWindow::closeAllWindows();
        graph.reset();
        devices.closeAudioDevice();
        // These are static settings that outlive the fixture; left alone, the next test would open
        // its device with this one's sine and channel names.
        VirtualAudioIODeviceType::setInputSource (nullptr);
        VirtualAudioIODeviceType::setSpeedFactor (1.0);
        VirtualAudioIODeviceType::restoreDefaultDevices();
        WindowTest::TearDown();
    }

    // The chain, on `deviceManager` when given; the output stage's editor from
    // its node's window.
    KavelMeterAudioProcessorEditor* openEditor (juce::AudioDeviceManager* deviceManager = nullptr, int source = kSourceFilePlayer)
    {
        graph = std::make_unique<GraphDocumentComponent> (*formats, deviceManager);
        graph->createDefaultNodes (nullptr);
        graph->connectGraph (source);
        // A borrowed pointer, good only until graph is reset. It is null if the node's processor
        // has another type, and gain() would then dereference null.
        stage = dynamic_cast<KavelMeterAudioProcessor*> (graph->getInternalProcessor (kGraphNodeMeters));
        auto node = graph->getFilterGraph().getNodeForId (graph->getNodeIdForKind (kGraphNodeMeters));
        window = KavelPluginWindow::getWindowFor (node.get());
        // Null stands for both failures, no window and a window with other content, so the tests
        // assert on the result before using anything else.
        return window != nullptr ? dynamic_cast<KavelMeterAudioProcessorEditor*> (window->getContentComponent()) : nullptr;
    }

    // Needs a successful openEditor() first, since stage is null until then.
    CParamValue& gain() { return *stage->getParamSet()->getParamValue (kMeterParamGain); }

    // Declared before graph so that it is destroyed after it: the graph may hold a pointer to this
    // manager.
    PlatformAudioDeviceManager devices;
    std::unique_ptr<GraphDocumentComponent> graph;
    KavelMeterAudioProcessor* stage = nullptr;
    KavelPluginWindow* window = nullptr;
};
} // namespace

TEST_F (OutputStageEditor, OpensFromItsNodeAndSwitchesBetweenItsPanels)
{
    auto* editor = openEditor();
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 390);
    EXPECT_EQ (editor->getHeight(), 100);
    EXPECT_TRUE (stage->isSetupDone());
    ASSERT_NE (dynamic_cast<KavelMeterPanelComponent*> (editor->getPanel()), nullptr);
    EXPECT_EQ (editor->getPanel()->getBounds(), juce::Rectangle<int> (0, 0, 280, 100));

    struct Case
    {
        int id;
        bool shown;
        int width, height;
        juce::Rectangle<int> panel;
    };

    // The order of the cases counts: an id that is not shown leaves no panel but keeps the size of
    // the case before it. Id 2 stays at 198 x 505 from panel 3, and -1 stays at 390 x 110 from
    // panel 0.
    for (const auto& c : { Case { 1, true, 198, 505, { 0, 0, 198, 505 } }, Case { 3, true, 198, 505, { 0, 0, 90, 500 } },
                           Case { 2, false, 198, 505, {} }, Case { 0, true, 390, 110, { 0, 0, 280, 100 } },
                           Case { -1, false, 390, 110, {} } })
    {
        SCOPED_TRACE (c.id);
        EXPECT_EQ (editor->showPanel (c.id), c.shown);
        EXPECT_EQ (editor->getWidth(), c.width);
        EXPECT_EQ (editor->getHeight(), c.height);
        EXPECT_EQ (editor->getPanel() != nullptr, c.shown);

        if (c.shown)
        {
            EXPECT_EQ (editor->getCurrentPanelId(), c.id);
            EXPECT_EQ (editor->getPanel()->getBounds(), c.panel);
        }
    }
}

TEST_F (OutputStageEditor, MovingTheGainSliderWritesGainAndTheStoredLevel)
{
    auto* editor = openEditor();
    ASSERT_NE (editor, nullptr);
    auto& slider = dynamic_cast<KavelMeterPanelBase&> (*editor->getPanel()).getSlider();

    // The track's skew of 4: its middle is -100 + 100 * 0.5^(1/4), and -50 sits
    // at 0.5^4 of it.
    EXPECT_NEAR (slider.proportionOfLengthToValue (0.5), -15.9, 0.05);
    EXPECT_NEAR (slider.valueToProportionOfLength (-50.0), 0.0625, 1e-6);

    // A click on the track where -20 is.
    const auto at = juce::Point<float> ((float) slider.getPositionOfValue (-20.0), (float) slider.getHeight() / 2.0f);
    // -20 lies at 0.8^4 = 0.4096 of the skewed track. The slider settles on whole numbers, so a
    // small rounding of the position still gives exactly -20.
    slider.mouseDown (mouseAt (slider, at, juce::ModifierKeys::leftButtonModifier));
    slider.mouseUp (mouseAt (slider, at, {}));
    pump (50);

    EXPECT_EQ (slider.getValue(), -20.0);
    // Checked apart from the number, because a var holding an int or the text "-20" would also
    // convert to -20.0 below.
    EXPECT_TRUE (gain().getValue().isDouble());
    EXPECT_EQ ((double) gain().getValue(), -20.0);
    EXPECT_EQ (CAppSettings::getInstance()->getMainGain(), -20.0f);
    // 10^-1.44 is about 0.036, or -28.8 dB, well below the 0.1 that -20 would give if read as
    // plain decibels.
    EXPECT_NEAR (stage->getLinearGain(), std::pow (10.0, -1.44), 1e-9);
}

TEST_F (OutputStageEditor, PanelsFollowGainClampedWithoutWritingItBack)
{
    auto* editor = openEditor();
    ASSERT_NE (editor, nullptr);

    struct Case
    {
        // A var, so that numbers and text reach the parameter with the type they have in the
        // table.
        juce::var written;
        double shown; // on the -100..0 sliders
        bool ignored; // no number: the slider keeps showing -20
    };

    const Case cases[] = {
        { -120.0, -100.0, false },
        { -20.4, -20.0, false },
        { 12, 0.0, false },
        { std::numeric_limits<double>::quiet_NaN(), -20.0, true },
        { "abc", -20.0, true },
    };

    for (const int panelId : { 0, 3 })
    {
        editor->showPanel (panelId);
        // Fetched again after each switch, because showPanel changes what getPanel() returns.
        auto& slider = dynamic_cast<KavelMeterPanelBase&> (*editor->getPanel()).getSlider();

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.written.toString() + " on panel " + juce::String (panelId));

            // The case before may have left the slider elsewhere (12 leaves it at 0). Showing -20
            // first, with a pump so the panel takes it in, proves that the bad value was ignored.
            if (c.ignored)
            {
                gain().setValue (-20.0);
                pump (30);
            }

            gain().setValue (c.written);
            pump (50);
            EXPECT_EQ (slider.getValue(), c.shown);
            // Compared as text because NaN is not equal to itself, so comparing the numbers would
            // fail even with the value untouched.
            EXPECT_EQ (gain().getValue().toString(), c.written.toString()) << "never written back";
        }
    }

    // The tall panel's slider reaches -144: -120 shows as it is.
    editor->showPanel (1);
    gain().setValue (-120.0);
    pump (50);
    EXPECT_EQ (dynamic_cast<KavelMeterPanelBase&> (*editor->getPanel()).getSlider().getValue(), -120.0);
}

TEST_F (OutputStageEditor, AFullScaleSineThroughThePreparedStageLightsBothMeters)
{
    VirtualDeviceDescription duplex;
    duplex.inputChannelNames = { "In 1", "In 2" };
    VirtualAudioIODeviceType::setDeviceDescriptions ({ duplex });
    // pos carries the phase from one block to the next. Wrapping at 44100 frames leaves no jump,
    // as that is exactly 1000 cycles, and it keeps the argument of sin small.
    VirtualAudioIODeviceType::setInputSource ([] (float* const* chans, int numChans, int numFrames, juce::int64 pos) {
        for (int ch = 0; ch < numChans; ++ch)
            for (int i = 0; i < numFrames; ++i)
                chans[ch][i] = (float) std::sin (juce::MathConstants<double>::twoPi * 1000.0 * (double) ((pos + i) % 44100) / 44100.0);
    });
    ASSERT_EQ (devices.initialise (2, 2, nullptr, false), "");
    ASSERT_NE (devices.getCurrentAudioDevice(), nullptr);

    auto* editor = openEditor (&devices, kSourceDeviceInput);
    ASSERT_NE (editor, nullptr);
    auto& panel = dynamic_cast<KavelMeterPanelBase&> (*editor->getPanel());

    // At 44.1 samples a cycle, some sample always comes within cos(pi / 44.1) = 0.997 of the peak,
    // so 0.95 is within reach on both channels. The long limit is only spent when the meters stay
    // dark.
    ASSERT_TRUE (UiTest::pumpUntil ([&] {
        return panel.getMeter (0).getDisplayLevel() > 0.95f && panel.getMeter (1).getDisplayLevel() > 0.95f;
    }, 20000));

    // The small panel, either way up, reads the same stage on its own timer.
    for (const bool vertical : { false, true })
    {
        KavelMeterPanelComponent3 small (vertical);
        small.setUp (editor, stage, stage->getParamSet());
        EXPECT_TRUE (UiTest::pumpUntil ([&] {
            return small.getMeter (0).getDisplayLevel() > 0.95f && small.getMeter (1).getDisplayLevel() > 0.95f;
        }, 20000)) << (vertical ? "vertical" : "horizontal");
    }

    const auto picture = snapshot (*editor);

    keepPicture (picture, "output-stage-editor.png");

    // Both bars lit from their green end to their red end (meters at (22, 18)
    // and (22, 35), 240 wide: 100 segments of 2 pixels, one of them separator).
    for (const int y : { 25, 42 })
    {
        // 120 probes cover the 240 pixels from 22 to 261, one in every two; more than 110 must be
        // lit, so at most 9 may miss.
        int lit = 0;

        for (int x = 23; x < 262; x += 2)
            lit += picture.getPixelAt (x, y).getBrightness() > 0.3f ? 1 : 0;

        EXPECT_GT (lit, 110) << "meter row " << y;
        EXPECT_TRUE (near (picture.getPixelAt (25, y), 0xff008000, 40)) << picture.getPixelAt (25, y).toString();
        EXPECT_GT (picture.getPixelAt (258, y).getRed(), 200);
        EXPECT_LT (picture.getPixelAt (258, y).getGreen(), 100);
    }
}

TEST_F (OutputStageEditor, PanelsPollWhileTheStageIsPreparedAgain)
{
    auto* editor = openEditor();
    ASSERT_NE (editor, nullptr);
    // No device manager was passed to openEditor(), so the test sets the channels and prepares the
    // stage itself.
    stage->setPlayConfigDetails (2, 2, 44100.0, 512);
    stage->prepareToPlay (44100.0, 512);

    std::atomic<bool> stop { false };
    // Nothing between here and join() may leave the test early: destroying a std::thread that is
    // still joinable terminates the program. That also keeps stop alive for as long as the thread
    // reads it.
    std::thread preparer ([&] {
        while (! stop.load())
        {
            // Another rate and block size than the first call, so the stage moves to a new format
            // while the panels read it.
            stage->prepareToPlay (48000.0, 256);
            std::this_thread::yield();
        }
    });

    // The panels read on their own timers meanwhile, on every panel kind.
    for (const int id : { 0, 1, 3 })
    {
        editor->showPanel (id);
        pump (150);
    }

    stop = true;
    preparer.join();
    // Read after the join, so no prepare is running. The channel count was set once, before the
    // thread started, and must survive every later prepare.
    EXPECT_EQ (stage->getNumPreparedChannels(), 2);
}

TEST_F (OutputStageEditor, TheSmallPanelLaysOutDrawsItsFrameAndFollowsAndWritesGain)
{
    auto* editor = openEditor();
    ASSERT_NE (editor, nullptr);

    struct Case
    {
        bool vertical;
        juce::Rectangle<int> meter1, meter2;
        int width, height;
    };

    // The sizes follow from the meters: across, 50 + 200 + 20 = 270; upright, 325 + 15 + 5 = 345
    // wide and 5 + 180 + 5 = 190 high.
    for (const auto& c : { Case { false, { 50, 13, 200, 12 }, { 50, 25, 200, 12 }, 270, 80 },
                           Case { true, { 300, 5, 15, 180 }, { 325, 5, 15, 180 }, 345, 190 } })
    {
        SCOPED_TRACE (c.vertical ? "vertical" : "horizontal");
        // The round before ends with "Gain" at -35 and the stored level at -20; both go back to 0
        // so that the click has something to change.
        gain().setValue (0.0);
        CAppSettings::getInstance()->setMainGain (0.0f);
        pump (30);

        KavelMeterPanelComponent3 panel (c.vertical);
        panel.setUp (editor, stage, stage->getParamSet());
        EXPECT_EQ (panel.getWidth(), c.width);
        EXPECT_EQ (panel.getHeight(), c.height);
        auto& slider = panel.getSlider();
        EXPECT_EQ (slider.getBounds(), juce::Rectangle<int> (24, 50, 220, 20));
        EXPECT_EQ (panel.getMeter (0).getBounds(), c.meter1);
        EXPECT_EQ (panel.getMeter (1).getBounds(), c.meter2);
        EXPECT_EQ (panel.getMeter (0).style, c.vertical ? (int) KavelMeterComponent::vertical : (int) KavelMeterComponent::horizontal);
        EXPECT_EQ (slider.getTooltip(), "Main Gain");
        EXPECT_EQ (slider.getValue(), 0.0);

        // The frame: dark and opaque inside (29, 10, 215, 30), left of the
        // meters; nothing drawn outside it.
        for (auto* meter : { &panel.getMeter (0), &panel.getMeter (1) })
            meter->setVisible (false);

        // With the meters hidden, the probed pixels show only the panel's own painting; they all
        // lie above the slider, which starts at y = 50.
        const auto picture = snapshot (panel);
        const auto inside = picture.getPixelAt (40, 25);

        for (auto* meter : { &panel.getMeter (0), &panel.getMeter (1) })
            meter->setVisible (true);

        keepPicture (snapshot (panel), c.vertical ? "small-panel-vertical.png" : "small-panel.png");
        EXPECT_EQ (inside.getAlpha(), 255) << inside.toString();
        EXPECT_LT (inside.getBrightness(), 0.3f) << inside.toString();
        EXPECT_EQ (picture.getPixelAt (10, 5).getAlpha(), 0);
        EXPECT_EQ (picture.getPixelAt (260, 25).getAlpha(), 0);

        // A click on the track where -20 is: "Gain" and the stored level.
        const auto at = juce::Point<float> ((float) slider.getPositionOfValue (-20.0), (float) slider.getHeight() / 2.0f);
        slider.mouseDown (mouseAt (slider, at, juce::ModifierKeys::leftButtonModifier));
        slider.mouseUp (mouseAt (slider, at, {}));
        pump (50);
        EXPECT_EQ (slider.getValue(), -20.0);
        EXPECT_EQ ((double) gain().getValue(), -20.0);
        EXPECT_EQ (CAppSettings::getInstance()->getMainGain(), -20.0f);

        // "Gain" moved elsewhere: the slider follows without writing back.
        gain().setValue (-35.0);
        pump (50);
        EXPECT_EQ (slider.getValue(), -35.0);
        // Still the -20 of the click: a slider that treated the followed value as a user's move
        // would have stored -35 here.
        EXPECT_EQ (CAppSettings::getInstance()->getMainGain(), -20.0f);
    }
}
