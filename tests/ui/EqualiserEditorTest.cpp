// The equaliser's editor opened from the graph node of a prepared equaliser:
// the plot's mappings and drags, the band controls, the enable switch, the
// preset picker and the preset-file dialogs; the bands through a restart.
#include "app/CAppSettings.h"
#include "engine/CParamSet.h"
#include "engine/GraphDocumentComponent.h"
#include "platform/FileChoosers.h"
#include "processors/EQPresets.h"
#include "processors/KWDragPanelController.h"
#include "processors/KWMEQAudioProcessor.h"
#include "processors/KWMEQAudioProcessorEditor.h"
#include "processors/KWMEQPanelComponent.h"
#include "tests/ui/PanelTestSupport.h"
#include "tests/ui/UiTestSupport.h"
#include "tests/support/StderrCapture.h"
#include "tests/support/TestEnvironment.h"
#include "ui/KavelPluginWindow.h"
#include "ui/OFLMainComponent.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace PanelTest;

namespace
{
class EqualiserEditor : public UiTest::WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();

        if (notReady())
            return;

        EQPresets::setWarningHandler ([this] (const juce::String& title, const juce::String& message) {
            warnings.add (title + ": " + message);
        });
    }

    void TearDown() override
    {
        KavelPluginWindow::closeAllWindows();
        FileChoosers::setHandler (nullptr);
        EQPresets::setWarningHandler (nullptr);
        node = nullptr;
        graph.reset();
        WindowTest::TearDown();
    }

    // Factory presets "MenuPreset01.eqp" onward, each named and with band 1's
    // boost at a value of its own.
    void writeFactoryPresets (int count)
    {
        KWMEQAudioProcessor source;
        auto* set = source.getParamSet();

        for (int i = 0; i < count; ++i)
        {
            set->setName ("Preset " + juce::String (i));
            set->getParamValue ((unsigned int) boostOf (0))->setValue (-5.0 + 0.5 * i);
            set->getParamValue (kEQParamPreset)->setValue (i);
            const auto file = EQPresets::getFactoryFolder().getChildFile (juce::String::formatted ("MenuPreset%02d.eqp", i + 1));
            file.getParentDirectory().createDirectory();
            ASSERT_TRUE (EQPresets::writePresetFile (*set, file));
        }
    }

    static int boostOf (int band) { return equalizerBandParam (band, kEQFieldBoost); }
    static int freqOf (int band) { return equalizerBandParam (band, kEQFieldFreq); }

    // The chain, the equaliser prepared at `rate`, its editor from its node.
    KWMEQAudioProcessorEditor* openEditor (double rate = 44100.0)
    {
        if (graph == nullptr)
        {
            graph = std::make_unique<GraphDocumentComponent> (*formats, nullptr);
            graph->createDefaultNodes (nullptr);
            eq = dynamic_cast<KWMEQAudioProcessor*> (graph->getInternalProcessor (kGraphNodeEqualizer));
            node = graph->getFilterGraph().getNodeForId (graph->getNodeIdForKind (kGraphNodeEqualizer));
        }

        eq->setPlayConfigDetails (2, 2, rate, 512);
        eq->prepareToPlay (rate, 512);
        auto* window = KavelPluginWindow::getWindowFor (node.get());
        return window != nullptr ? dynamic_cast<KWMEQAudioProcessorEditor*> (window->getContentComponent()) : nullptr;
    }

    // The equaliser prepared at a new rate while its editor stays open, as when
    // the playing track's rate changes.
    void changeRate (double rate)
    {
        eq->setPlayConfigDetails (2, 2, rate, 512);
        eq->prepareToPlay (rate, 512);
    }

    void closeEditor()
    {
        KavelPluginWindow::closeWindowsFor (node->nodeID);
        pump (20);
    }

    CParamValue& value (int id) { return *eq->getParamSet()->getParamValue ((unsigned int) id); }
    double num (int id) { return (double) value (id).getValue(); }

    std::unique_ptr<GraphDocumentComponent> graph;
    KWMEQAudioProcessor* eq = nullptr;
    juce::AudioProcessorGraph::Node::Ptr node;
    juce::StringArray warnings;
};

juce::MouseEvent dragEvent (juce::Component& c, juce::ModifierKeys mods)
{
    return mouseAt (c, { 7.0f, 7.0f }, mods.withFlags (juce::ModifierKeys::leftButtonModifier));
}

// A press on band's handle and moves of the mouse to each offset from the
// press, the events as the plot receives them: positions relative to the handle
// where it then is.
void dragHandle (KWDragPanelComponent& plot, int band, std::initializer_list<juce::Point<float>> moves)
{
    auto& handle = *plot.getHandle (band);
    const juce::Point<float> grab (7.0f, 7.0f);
    const juce::ModifierKeys left (juce::ModifierKeys::leftButtonModifier);
    plot.mouseDown (mouseAt (handle, grab, left, 1, grab));
    const auto pressedAt = handle.getPosition().toFloat();

    for (const auto move : moves)
    {
        const auto handleMoved = handle.getPosition().toFloat() - pressedAt;
        plot.mouseDrag (mouseAt (handle, grab + move - handleMoved, left, 1, grab - handleMoved));
    }
}

// A handle's centre pixel in the equaliser panel's coordinates.
juce::Point<int> handleCentre (KWDragPanelComponent& plot, int band)
{
    return plot.getPosition() + plot.getHandle (band)->getPosition() + juce::Point<int> (7, 7);
}

void typeInto (TextBoxSlider& box, const juce::String& text)
{
    box.mouseDoubleClick (mouseAt (box, { 5, 5 }, {}, 2));
    ASSERT_NE (box.getCurrentTextEditor(), nullptr);
    box.getCurrentTextEditor()->setText (text, false);
    box.textEditorReturnKeyPressed (*box.getCurrentTextEditor());
}

// The picture of the plot without its handles.
juce::Image curvesOnly (KWDragPanelComponent& plot)
{
    for (int b = 0; b < 4; ++b)
        plot.getHandle (b)->setVisible (false);

    auto picture = snapshot (plot);

    for (int b = 0; b < 4; ++b)
        plot.getHandle (b)->setVisible (true);

    return picture;
}

// The row of the curve's highest (lowest) bright pixel in the columns around x.
int curveExtremeRow (const juce::Image& picture, double x, bool highest)
{
    int found = -1;

    for (int column = juce::roundToInt (x) - 4; column <= juce::roundToInt (x) + 4; ++column)
        for (int y = 0; y < picture.getHeight(); ++y)
            if (picture.getPixelAt (column, y).getBrightness() > 0.35f && (found < 0 || (highest ? y < found : y > found)))
                found = y;

    return found;
}

// Every mark centred on the plot's point for the value its text names.
void expectMarksAtTheirValues (const KWMEQPanelComponent& panel)
{
    const auto& plot = *panel.getPlotController();

    for (int i = 0; i < 6; ++i)
    {
        const auto& mark = panel.getFrequencyMark (i);
        EXPECT_NEAR (mark.getBounds().toDouble().getCentreX(), plot.plotX + plot.frequencyToX (mark.getText().getDoubleValue()), 1.0)
            << mark.getText().toStdString();
    }

    for (int i = 0; i < 5; ++i)
    {
        const auto& mark = panel.getLevelMark (i);
        EXPECT_NEAR (mark.getBounds().toDouble().getCentreY(), plot.plotY + plot.gainToY (mark.getText().getDoubleValue()), 1.0)
            << mark.getText().toStdString();
        EXPECT_LE (std::abs (mark.getText().getDoubleValue()), 8.0) << "within the plotted range";
    }
}

const juce::Label* findMark (const KWMEQPanelComponent& panel, const juce::String& text)
{
    for (int i = 0; i < 6; ++i)
        if (panel.getFrequencyMark (i).getText() == text)
            return &panel.getFrequencyMark (i);

    for (int i = 0; i < 5; ++i)
        if (panel.getLevelMark (i).getText() == text)
            return &panel.getLevelMark (i);

    return nullptr;
}
} // namespace

TEST_F (EqualiserEditor, AxisMappingsFollowTheRate)
{
    struct Case
    {
        double rate, top, x100, x1k, x10k;
    };

    for (const auto& c : { Case { 44100.0, 22050.0, 108.3, 248.8, 389.3 }, Case { 48000.0, 24000.0, 0, 0, 0 },
                           Case { 96000.0, 48000.0, 97.1, 224.1, 351.0 }, Case { 192000.0, 22025.0, 0, 0, 0 } })
    {
        SCOPED_TRACE (c.rate);
        auto* editor = openEditor (c.rate);
        ASSERT_NE (editor, nullptr);
        auto& plot = *editor->getPanel().getPlotController();
        EXPECT_EQ (plot.getTopFrequency(), c.top);

        if (c.x100 != 0.0)
        {
            EXPECT_NEAR (plot.frequencyToX (100.0), c.x100, 0.05);
            EXPECT_NEAR (plot.frequencyToX (1000.0), c.x1k, 0.05);
            EXPECT_NEAR (plot.frequencyToX (10000.0), c.x10k, 0.05);
        }

        // A drag reads back the frequency under the handle's centre.
        for (const double hz : { 100.0, 1000.0, 5000.0 })
        {
            const double x = plot.frequencyToX (hz);
            plot.handleDragged (1, dragEvent (*plot.getPanel(), juce::ModifierKeys::shiftModifier), 50.0, std::trunc (x) - 7.0);
            EXPECT_EQ (num (freqOf (1)), plot.xToFrequency (std::trunc (x))) << hz;
            EXPECT_NEAR (num (freqOf (1)), hz, hz * 0.025) << hz;
        }

        closeEditor();
    }

    auto* editor = openEditor();
    auto& plot = *editor->getPanel().getPlotController();
    EXPECT_NEAR (plot.frequencyToX (15.0), -7.5, 1e-9);
    EXPECT_NEAR (plot.frequencyToX (22050.0), 437.5, 1e-9);
    EXPECT_DOUBLE_EQ (plot.gainToY (0.0), 105.0);

    // Boosts and Qs from positions are whole tenths.
    EXPECT_DOUBLE_EQ (plot.yToGain (plot.gainToY (0.73)), 0.7);
    EXPECT_DOUBLE_EQ (plot.yToGain (plot.gainToY (-2.46)), -2.5);
    EXPECT_DOUBLE_EQ (plot.yToQ (-7.5), 5.0);
    EXPECT_DOUBLE_EQ (plot.yToQ (300.0), 0.5);
}

TEST_F (EqualiserEditor, DragsChangeWhatTheirModifiersAllowWithinTheRanges)
{
    auto* editor = openEditor();
    ASSERT_NE (editor, nullptr);
    auto& plot = *editor->getPanel().getPlotController();
    const int band = 2;
    const int q = equalizerBandParam (band, kEQFieldQ);

    struct Case
    {
        const char* name;
        juce::ModifierKeys mods;
        bool freqChanges, boostChanges, qChanges;
    };

    const Case cases[] = {
        { "plain", {}, true, true, false },
        { "Ctrl", juce::ModifierKeys::ctrlModifier, false, true, false },
        { "Shift", juce::ModifierKeys::shiftModifier, true, false, false },
        { "Alt", juce::ModifierKeys::altModifier, false, false, true },
        { "Ctrl+Shift", juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::shiftModifier, false, false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        value (freqOf (band)) = 1000.0;
        value (boostOf (band)) = 0.0;
        value (q) = 1.0;
        value (kEQParamPresetUpdate) = 0;
        pump (30);

        // To 5 kHz and +3 dB; with Alt the height means Q 3.
        const double x = plot.frequencyToX (5000.0) - 7.0, y = plot.gainToY (3.0) - 7.0;
        plot.getPanel()->setHandleX (band, x);
        plot.getPanel()->setHandleY (band, y);
        plot.handleDragged (band, dragEvent (*plot.getPanel()->getHandle (band), c.mods), y, x);

        EXPECT_EQ (num (freqOf (band)) != 1000.0, c.freqChanges);
        EXPECT_EQ (num (boostOf (band)) != 0.0, c.boostChanges);
        EXPECT_EQ (num (q) != 1.0, c.qChanges);
        EXPECT_EQ ((int) num (kEQParamPresetUpdate), 1);

        if (c.boostChanges)
        {
            EXPECT_DOUBLE_EQ (num (boostOf (band)), 3.0);
        }
    }

    // Above the plot: the boost stops at its maximum and so does the handle;
    // right of it: the frequency's maximum.
    plot.handleDragged (band, dragEvent (*plot.getPanel(), {}), -60.0, 600.0);
    EXPECT_DOUBLE_EQ (num (boostOf (band)), 6.0);
    EXPECT_DOUBLE_EQ (num (freqOf (band)), 22025.0);
    EXPECT_EQ (plot.getPanel()->getHandle (band)->getY(), (int) (plot.gainToY (6.0) - 7.0));
    EXPECT_TRUE (KWMEQAudioProcessor::isValidEqualizerSet (*eq->getParamSet()));
}

TEST_F (EqualiserEditor, APresenceBandIsDrawnThroughItsPeakAndAnInactiveBandFlat)
{
    auto* editor = openEditor();
    ASSERT_NE (editor, nullptr);
    value (equalizerBandParam (0, kEQFieldFilter)) = (int) kEQPresence;
    value (freqOf (0)) = 1000.0;
    value (boostOf (0)) = 6.0;
    value (equalizerBandParam (0, kEQFieldQ)) = 1.0;

    for (int band = 1; band < 4; ++band)
        value (equalizerBandParam (band, kEQFieldFilter)) = 0;

    pump (100);
    auto& plot = *editor->getPanel().getPlotController();
    auto& panel = *plot.getPanel();
    panel.setHandleX (0, -100); // handles off the curve's path
    const auto picture = snapshot (panel);

    keepPicture (picture, "equaliser-plot.png");

    const int px = juce::roundToInt (plot.frequencyToX (1000.0)), py = juce::roundToInt (plot.gainToY (6.0));
    bool found = false;

    for (int dy = -1; dy <= 1 && ! found; ++dy)
        for (int dx = -1; dx <= 1 && ! found; ++dx)
            found = picture.getPixelAt (px + dx, py + dy).getBrightness() > 0.35f; // a curve over the dark ground

    EXPECT_TRUE (found) << picture.getPixelAt (px, py).toString();
    EXPECT_LT (picture.getPixelAt (px, py + 12).getBrightness(), 0.3f) << "the curve peaks there, not lower";
    EXPECT_LT (picture.getPixelAt (px, py - 12).getBrightness(), 0.3f) << "nor higher";

    // Far from the peak the curves lie flat on 0 dB; nothing is drawn above it.
    EXPECT_FALSE (near (picture.getPixelAt (60, 60), 0xff61b0e1, 70));
    int flat = 0;

    for (int y = 104; y <= 106; ++y)
        flat += (near (picture.getPixelAt (60, y), 0xff3eabff, 70) || near (picture.getPixelAt (60, y), 0xff61b0e1, 70)) ? 1 : 0;

    EXPECT_GT (flat, 0);
}

TEST_F (EqualiserEditor, PanelShowsAndWritesTheBandValues)
{
    auto* editor = openEditor();
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 1024);
    auto& panel = editor->getPanel();
    EXPECT_EQ (panel.getBounds(), juce::Rectangle<int> (0, 0, 832, 576));

    const double freqs[] = { 20, 1440, 4080, 12250 };

    for (int band = 0; band < 4; ++band)
    {
        EXPECT_EQ (panel.getControlValue (KWMEQPanelComponent::kFirstFreqControl + band), freqs[band]);
        EXPECT_EQ (panel.getBox (KWMEQPanelComponent::kFirstBoostControl + band)->getText(), "0.0");
        EXPECT_EQ (panel.getControlValue (KWMEQPanelComponent::kFirstOrderControl + band), 1.0);
        EXPECT_EQ (panel.getControlValue (KWMEQPanelComponent::kFirstQControl + band), 1.0);
        EXPECT_EQ (panel.getFilterTypeBox (band).getText(), "Presence");
    }

    // 30 typed into band 2's boost box: 6.0, and the handle follows.
    auto& box = *panel.getBox (KWMEQPanelComponent::kFirstBoostControl + 1);
    box.mouseDoubleClick (mouseAt (box, { 5, 5 }, {}, 2));
    ASSERT_NE (box.getCurrentTextEditor(), nullptr);
    box.getCurrentTextEditor()->setText ("30", false);
    box.textEditorReturnKeyPressed (*box.getCurrentTextEditor());
    pump (100);
    EXPECT_DOUBLE_EQ (num (boostOf (1)), 6.0);
    auto& plot = *panel.getPlotController();
    EXPECT_EQ (plot.getPanel()->getHandle (1)->getY(), (int) (plot.gainToY (6.0) - 7.0));

    // Alt-click on a boost box: back to 0.0, written.
    box.mouseDown (mouseAt (box, { 5, 5 }, juce::ModifierKeys::altModifier | juce::ModifierKeys::leftButtonModifier));
    pump (50);
    EXPECT_DOUBLE_EQ (num (boostOf (1)), 0.0);

    // Filter types both ways.
    panel.getFilterTypeBox (2).setSelectedItemIndex (14, juce::sendNotificationSync);
    EXPECT_EQ ((int) num (equalizerBandParam (2, kEQFieldFilter)), 14);
    value (equalizerBandParam (3, kEQFieldFilter)) = 13;
    pump (60);
    EXPECT_EQ (panel.getFilterTypeBox (3).getText(), "RIAA");

    // A frequency over the box's maximum shows the maximum.
    value (freqOf (0)) = 40000.0;
    pump (60);
    EXPECT_EQ (panel.getControlValue (KWMEQPanelComponent::kFirstFreqControl), 22025.0);
}

TEST_F (EqualiserEditor, SwitchFollowsBypassAndStaysOffWhileDsdHoldsTheEqualiserOff)
{
    auto* editor = openEditor();
    ASSERT_NE (editor, nullptr);
    auto& panel = editor->getPanel();
    // The switch follows the value on the panel's timer.
    const auto switchShows = [&] (bool on) { return UiTest::pumpUntil ([&] { return panel.getEnableButton().getToggleState() == on; }, 20000); };
    value (kEQParamBypass) = 0;
    EXPECT_TRUE (switchShows (true));

    value (kEQParamBypass) = 1;
    EXPECT_TRUE (switchShows (false));
    panel.getEnableButton().triggerClick();
    pump (60);
    EXPECT_EQ ((int) num (kEQParamBypass), 0);

    CAppSettings::getInstance()->setDsdEnabled (true);
    // The setting reaches the panel through the message loop: a loaded machine
    // takes longer than a quiet one.
    EXPECT_TRUE (UiTest::pumpUntil ([&] { return ! panel.getEnableButton().isEnabled(); }, 20000));
    EXPECT_FALSE (panel.getEnableButton().getToggleState());
    EXPECT_FALSE (panel.getEnableButton().isEnabled());

    for (int i = 0; i < 3; ++i)
    {
        snapshot (panel);
        pump (30);
    }

    EXPECT_EQ ((int) num (kEQParamBypass), 0) << "painting writes nothing";
    CAppSettings::getInstance()->setDsdEnabled (false);
    EXPECT_TRUE (switchShows (true));

    // Closed: later writes reach no panel.
    closeEditor();
    value (kEQParamBypass) = 1;
    value (boostOf (0)) = 2.0;
    value (equalizerBandParam (0, kEQFieldFilter)) = 3;
    value (kEQParamPreset) = 2;
    pump (100);
}

TEST_F (EqualiserEditor, PickerNamesLightsAndAppliesPresets)
{
    for (const int count : { 16, 10 })
    {
        SCOPED_TRACE (count);
        EQPresets::getFactoryFolder().deleteRecursively();
        writeFactoryPresets (count);
        auto* editor = openEditor();
        ASSERT_NE (editor, nullptr);
        auto& picker = editor->getPanel().getPresetPicker();
        EXPECT_EQ (picker.getLabel (9).getText(), "Preset 9");
        EXPECT_EQ (picker.getLabel (12).getText(), count == 16 ? "Preset 12" : "EQUALIZER");
        EXPECT_EQ (picker.getLabel (15).getText(), count == 16 ? "Preset 15" : "Custom");
        closeEditor();
    }

    auto* editor = openEditor();
    auto& picker = editor->getPanel().getPresetPicker();
    picker.getButton (3).triggerClick();
    pump (60);
    EXPECT_EQ ((int) num (kEQParamPreset), 3);
    EXPECT_DOUBLE_EQ (num (boostOf (0)), -3.5);
    EXPECT_EQ (CAppSettings::getInstance()->getEQPreset(), 3);
    EXPECT_TRUE (picker.getButton (3).getToggleState());

    // An edit after the preset: the slot shows it, also after reopening.
    value (boostOf (0)) = 1.5;
    pump (60);
    EXPECT_FALSE (picker.getButton (3).getToggleState());
    EXPECT_EQ (picker.getLabel (3).getText(), "Preset 3 (edited)");
    closeEditor();
    editor = openEditor();
    EXPECT_DOUBLE_EQ (num (boostOf (0)), 1.5);
    EXPECT_FALSE (editor->getPanel().getPresetPicker().getButton (3).getToggleState());
    EXPECT_EQ (editor->getPanel().getPresetPicker().getLabel (3).getText(), "Preset 3 (edited)");

    // Set back by hand to the preset's value: shown as the preset again.
    value (boostOf (0)) = -3.5;
    pump (60);
    EXPECT_TRUE (editor->getPanel().getPresetPicker().getButton (3).getToggleState());
    EXPECT_EQ (editor->getPanel().getPresetPicker().getLabel (3).getText(), "Preset 3");

    // A click on the edited preset applies it again.
    value (boostOf (0)) = 2.0;
    pump (60);
    editor->getPanel().getPresetPicker().getButton (3).triggerClick();
    pump (60);
    EXPECT_DOUBLE_EQ (num (boostOf (0)), -3.5);
    EXPECT_TRUE (editor->getPanel().getPresetPicker().getButton (3).getToggleState());
    EXPECT_EQ (editor->getPanel().getPresetPicker().getLabel (3).getText(), "Preset 3");

    // Preset 7 written elsewhere lights slot 7 and applies it.
    value (kEQParamPreset) = 7;
    pump (60);
    EXPECT_TRUE (editor->getPanel().getPresetPicker().getButton (7).getToggleState());
    EXPECT_FALSE (editor->getPanel().getPresetPicker().getButton (3).getToggleState());
    EXPECT_DOUBLE_EQ (num (boostOf (0)), -1.5);
}

TEST_F (EqualiserEditor, PresetFileDialogsLoadSaveAndRefuseWhatIsNoPreset)
{
    writeFactoryPresets (16);
    auto* editor = openEditor();
    ASSERT_NE (editor, nullptr);
    auto& panel = editor->getPanel();

    // A user preset to open: band 1 at +4.5 dB.
    const auto userFolder = EQPresets::getUserFolder();
    userFolder.createDirectory();
    const auto userFile = userFolder.getChildFile ("Warm.eqp");
    {
        KWMEQAudioProcessor source;
        source.getParamSet()->getParamValue ((unsigned int) boostOf (0))->setValue (4.5);
        ASSERT_TRUE (EQPresets::writePresetFile (*source.getParamSet(), userFile));
    }

    juce::String answer;
    std::vector<FileChoosers::Request> requests;
    FileChoosers::setHandler ([&] (const FileChoosers::Request& r) {
        requests.push_back (r);
        return answer;
    });

    // Cancel changes nothing.
    answer = {};
    panel.getOpenButton().triggerClick();
    pump (60);
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].title, "Select Preset File");
    EXPECT_EQ (requests[0].filePattern, "*.eqp");
    EXPECT_EQ (requests[0].initialLocation, userFolder);
    EXPECT_DOUBLE_EQ (num (boostOf (0)), 0.0);

    answer = userFile.getFullPathName();
    panel.getOpenButton().triggerClick();
    pump (60);
    EXPECT_DOUBLE_EQ (num (boostOf (0)), 4.5);
    EXPECT_TRUE (EQPresets::getCustomPresetFile().existsAsFile());
    EXPECT_TRUE (panel.getPresetPicker().getButton (15).getToggleState());
    EXPECT_EQ (panel.getPresetPicker().getLabel (15).getText(), "Warm");

    // Preset 3 edited, then saved as "Club": the picker names the values so,
    // until they change again.
    auto& picker = panel.getPresetPicker();
    picker.getButton (3).triggerClick();
    pump (60);
    value (boostOf (0)) = 2.5;
    pump (60);
    EXPECT_EQ (picker.getLabel (3).getText(), "Preset 3 (edited)");
    answer = userFolder.getChildFile ("Club").getFullPathName();
    panel.getSaveButton().triggerClick();
    pump (60);
    EXPECT_TRUE (userFolder.getChildFile ("Club.eqp").existsAsFile());
    EXPECT_EQ (picker.getLabel (3).getText(), "Club");
    EXPECT_FALSE (picker.getButton (3).getToggleState());
    value (boostOf (0)) = 3.0;
    pump (60);
    EXPECT_EQ (picker.getLabel (3).getText(), "Preset 3 (edited)");

    // What is no preset: a warning, and all 24 values as they were.
    const auto corrupt = userFolder.getChildFile ("Corrupt.eqp");
    corrupt.replaceWithText ("<ParamSet><ParamValue><Id>0</Id>");
    const auto fifo = userFolder.getChildFile ("Pipe.eqp");
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto huge = userFolder.getChildFile ("Huge.eqp");
    huge.replaceWithText (juce::String::repeatedString ("<a/>", 400000));

    juce::String before;
    eq->getParamSet()->writeXml (before);

    for (const auto& bad : { corrupt, fifo, huge })
    {
        SCOPED_TRACE (bad.getFileName());
        warnings.clear();
        answer = bad.getFullPathName();
        panel.getOpenButton().triggerClick();
        pump (60);
        EXPECT_EQ (warnings.size(), 1);
        juce::String after;
        eq->getParamSet()->writeXml (after);
        EXPECT_EQ (after, before);
    }

    // An editor closed before the answer arrives does nothing.
    FileChoosers::setHandler ([&] (const FileChoosers::Request&) {
        closeEditor();
        return userFile.getFullPathName();
    });
    value (boostOf (0)) = 0.5;
    pump (30);
    panel.getOpenButton().triggerClick();
    pump (60);
    EXPECT_DOUBLE_EQ (num (boostOf (0)), 0.5);
}

// The Save Preset chooser, closed over the equaliser's window, leaves nothing of
// itself there: the window is painted again where it lay, before any click.
TEST_F (EqualiserEditor, AClosedChooserIsPaintedOverAtOnce)
{
    writeFactoryPresets (16);
    auto* editor = openEditor();
    ASSERT_NE (editor, nullptr);
    UiTest::PaintProbe probe;
    editor->addAndMakeVisible (probe);
    probe.setBounds (editor->getLocalBounds());
    ASSERT_TRUE (UiTest::pumpUntil ([&] { return ! probe.painted.isEmpty(); }));

    FileChoosers::setHandler (nullptr);
    UiTest::ModalCloser closer ([&] { probe.painted.clear(); });
    editor->getPanel().getSaveButton().triggerClick();
    ASSERT_TRUE (UiTest::pumpUntil ([&] { return ! closer.getClosedArea().isEmpty(); }, 20000)) << "no chooser showed";

    const auto covered = probe.getLocalArea (nullptr, closer.getClosedArea()).getIntersection (probe.getLocalBounds());
    ASSERT_FALSE (covered.isEmpty()) << "the chooser did not lie over the window";
    EXPECT_TRUE (UiTest::pumpUntil ([&] { return probe.painted.containsRectangle (covered); }, 5000))
        << "painted " << probe.painted.getBounds().toString() << " of " << covered.toString();
}

TEST_F (EqualiserEditor, ScaleMarksStandAtTheValuesTheyNameAtEveryRate)
{
    // A band at 300 Hz and +6 dB: its handle lies under "300" and beside "6".
    const auto expectHandleAtItsMarks = [this] (KWMEQPanelComponent& panel) {
        value (freqOf (0)) = 300.0;
        value (boostOf (0)) = 6.0;
        pump (60);
        auto& plot = *panel.getPlotController()->getPanel();
        const auto* hz300 = findMark (panel, "300");
        const auto* db6 = findMark (panel, "6");
        ASSERT_NE (hz300, nullptr);
        ASSERT_NE (db6, nullptr);
        EXPECT_NEAR (handleCentre (plot, 0).x, hz300->getBounds().getCentreX(), 2);
        EXPECT_NEAR (handleCentre (plot, 0).y, db6->getBounds().getCentreY(), 2);
    };

    for (const double rate : { 44100.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        auto* editor = openEditor (rate);
        ASSERT_NE (editor, nullptr);
        expectMarksAtTheirValues (editor->getPanel());
        expectHandleAtItsMarks (editor->getPanel());
        closeEditor();
    }

    // The rate changes with the editor open: the marks move with the axis.
    auto* editor = openEditor (44100.0);
    auto& panel = editor->getPanel();
    const int x300 = findMark (panel, "300")->getX();
    changeRate (96000.0);
    ASSERT_TRUE (UiTest::pumpUntil ([&] { return findMark (panel, "300")->getX() != x300; }, 20000));
    EXPECT_EQ (panel.getPlotController()->getTopFrequency(), 48000.0);
    expectMarksAtTheirValues (panel);
    expectHandleAtItsMarks (panel);
}

TEST_F (EqualiserEditor, CurveAndHandlesStayTogetherThroughARateChangeAndADragKeepsWhatItDoesNotMove)
{
    // One peak of +6 dB at 4186 Hz, every other band off.
    const int band = 2;
    auto* editor = openEditor (96000.0);
    ASSERT_NE (editor, nullptr);

    for (int b = 0; b < 4; ++b)
        value (equalizerBandParam (b, kEQFieldFilter)) = b == band ? (int) kEQPresence : 0;

    value (freqOf (band)) = 4186.0;
    value (boostOf (band)) = 6.0;
    value (equalizerBandParam (band, kEQFieldQ)) = 1.0;
    pump (100);

    auto& controller = *editor->getPanel().getPlotController();
    auto& plot = *controller.getPanel();
    const int xAt96k = plot.getHandle (band)->getX();

    // The track that follows plays at 44.1 kHz.
    changeRate (44100.0);
    EXPECT_TRUE (UiTest::pumpUntil ([&] { return plot.getHandle (band)->getX() != xAt96k; }, 20000));
    EXPECT_EQ (controller.getTopFrequency(), 22050.0);
    EXPECT_EQ (plot.getHandle (band)->getX(), (int) (controller.frequencyToX (4186.0) - 7.0));
    EXPECT_EQ (plot.getHandle (band)->getY(), (int) (controller.gainToY (6.0) - 7.0));

    // The curve peaks at the handle's centre: the highest bright pixel of the
    // picture without the handles.
    for (int b = 0; b < 4; ++b)
        plot.getHandle (b)->setVisible (false);

    const auto picture = snapshot (plot);

    for (int b = 0; b < 4; ++b)
        plot.getHandle (b)->setVisible (true);

    int peakY = picture.getHeight(), firstX = -1, lastX = -1;

    for (int x = 0; x < picture.getWidth(); ++x)
        for (int y = 0; y < picture.getHeight(); ++y)
            if (picture.getPixelAt (x, y).getBrightness() > 0.35f)
            {
                if (y < peakY)
                    peakY = y, firstX = lastX = x;
                else if (y == peakY)
                    lastX = x;

                break;
            }

    EXPECT_NEAR ((firstX + lastX) / 2.0, controller.frequencyToX (4186.0), 4.0);
    EXPECT_NEAR (peakY, controller.gainToY (6.0), 3.0);

    // Straight down: the boost falls, the frequency stays exactly.
    dragHandle (plot, band, { { 0.0f, 10.0f }, { 0.0f, 30.0f } });
    EXPECT_EQ (num (freqOf (band)), 4186.0);
    EXPECT_NEAR (num (boostOf (band)), 6.0 - 30.0 * 16.0 / 225.0, 0.1);
    pump (60);

    // Straight sideways: the frequency moves, the boost stays exactly; back
    // above the press and up: the frequency the band had at the press.
    const double boost = num (boostOf (band));
    dragHandle (plot, band, { { 40.0f, 0.0f } });
    EXPECT_GT (num (freqOf (band)), 4186.0 * 1.5);
    EXPECT_EQ (num (boostOf (band)), boost);
    pump (60);
    const double moved = num (freqOf (band));
    dragHandle (plot, band, { { 40.0f, 0.0f }, { 0.0f, -10.0f } });
    EXPECT_EQ (num (freqOf (band)), moved);
    EXPECT_GT (num (boostOf (band)), boost);
}

TEST_F (EqualiserEditor, QBoxesShowAndTakeAPresetsValues)
{
    // A factory preset with the Qs of the shipped ones.
    writeFactoryPresets (16);
    const double qs[] = { 0.71, 1.2, 0.8, 3.0 };
    {
        KWMEQAudioProcessor source;
        auto* set = source.getParamSet();
        set->setName ("Bass Boost");
        set->getParamValue (kEQParamPreset)->setValue (1);

        for (int band = 0; band < 4; ++band)
            set->getParamValue ((unsigned int) equalizerBandParam (band, kEQFieldQ))->setValue (qs[band]);

        ASSERT_TRUE (EQPresets::writePresetFile (*set, EQPresets::getFactoryFolder().getChildFile ("MenuPreset02.eqp")));
    }

    auto* editor = openEditor();
    ASSERT_NE (editor, nullptr);
    auto& panel = editor->getPanel();
    panel.getPresetPicker().getButton (1).triggerClick();
    pump (100);
    const char* texts[] = { "0.71", "1.20", "0.80", "3.00" };

    for (int band = 0; band < 4; ++band)
    {
        SCOPED_TRACE (band);
        EXPECT_NEAR (num (equalizerBandParam (band, kEQFieldQ)), qs[band], 1e-6);
        EXPECT_EQ (panel.getBox (KWMEQPanelComponent::kFirstQControl + band)->getText(), texts[band]);
        EXPECT_NEAR (panel.getControlValue (KWMEQPanelComponent::kFirstQControl + band), qs[band], 1e-6);
    }

    // Typed into a box, such a Q is the band's, exactly.
    struct Typed
    {
        int band;
        const char* text;
        double q;
    };

    for (const auto& t : { Typed { 3, "0.71", 0.71 }, Typed { 0, "1.2", 1.2 }, Typed { 1, "2.35", 2.35 } })
    {
        SCOPED_TRACE (t.text);
        typeInto (*panel.getBox (KWMEQPanelComponent::kFirstQControl + t.band), t.text);
        pump (60);
        EXPECT_EQ (num (equalizerBandParam (t.band, kEQFieldQ)), t.q);
    }
}

TEST_F (EqualiserEditor, ANarrowBandIsDrawnToItsFullGain)
{
    auto* editor = openEditor();
    ASSERT_NE (editor, nullptr);
    auto& controller = *editor->getPanel().getPlotController();
    auto& plot = *controller.getPanel();

    struct Case
    {
        double hz, boost, q;
    };

    // Frequencies between the plot's columns; a wide band for comparison.
    for (const auto& c : { Case { 1000.0, 6.0, 100.0 }, Case { 5300.0, -6.0, 100.0 }, Case { 137.0, 4.5, 40.0 },
                           Case { 2500.0, 6.0, 1.0 } })
    {
        SCOPED_TRACE (juce::String (c.hz) + " Hz, " + juce::String (c.boost) + " dB, Q " + juce::String (c.q));

        for (int b = 0; b < 4; ++b)
            value (equalizerBandParam (b, kEQFieldFilter)) = b == 1 ? (int) kEQPresence : 0;

        value (freqOf (1)) = c.hz;
        value (boostOf (1)) = c.boost;
        value (equalizerBandParam (1, kEQFieldQ)) = c.q;
        pump (100);

        const auto picture = curvesOnly (plot);
        const int row = curveExtremeRow (picture, controller.frequencyToX (c.hz), c.boost > 0.0);
        // Within a fifth of a dB (3 pixels) of the band's gain.
        EXPECT_NEAR (row, controller.gainToY (c.boost), 3.0);
    }
}

TEST_F (EqualiserEditor, BandsBeyondTheAxisKeepHandlesAtItsEdgesThatDrag)
{
    for (const double rate : { 44100.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        auto* editor = openEditor (rate);
        ASSERT_NE (editor, nullptr);
        auto& controller = *editor->getPanel().getPlotController();
        auto& plot = *controller.getPanel();

        value (freqOf (0)) = 15.0;
        value (boostOf (0)) = 0.0;
        value (freqOf (3)) = 44050.0;
        value (boostOf (3)) = 3.0;
        pump (100);

        for (const int band : { 0, 3 })
        {
            SCOPED_TRACE (band);
            EXPECT_TRUE (plot.getLocalBounds().contains (plot.getHandle (band)->getBounds()))
                << plot.getHandle (band)->getBounds().toString();
        }

        // Straight down: the boost falls, the frequency stays where it was.
        dragHandle (plot, 0, { { 0.0f, 15.0f }, { 0.0f, 30.0f } });
        EXPECT_EQ (num (freqOf (0)), 15.0);
        EXPECT_LT (num (boostOf (0)), -1.0);
        dragHandle (plot, 3, { { 0.0f, 30.0f } });
        EXPECT_EQ (num (freqOf (3)), 44050.0);
        EXPECT_LT (num (boostOf (3)), 2.0);
        pump (60);

        // Inwards: the frequencies follow the handles into the axis.
        dragHandle (plot, 0, { { 20.0f, 0.0f }, { 40.0f, 0.0f } });
        EXPECT_GT (num (freqOf (0)), 20.0);
        dragHandle (plot, 3, { { -20.0f, 0.0f }, { -40.0f, 0.0f } });
        EXPECT_LT (num (freqOf (3)), controller.getTopFrequency());
        pump (60);

        // Dragged out past the edge: the band stops at its limit, the handle
        // at the edge.
        dragHandle (plot, 0, { { -100.0f, 0.0f } });
        EXPECT_EQ (num (freqOf (0)), 15.0);
        pump (60);
        EXPECT_TRUE (plot.getLocalBounds().contains (plot.getHandle (0)->getBounds()));
        closeEditor();
    }
}

TEST_F (EqualiserEditor, EditedBandsComeBackAfterARestartWithTheirPresetShownEdited)
{
    writeFactoryPresets (16);
    CAppSettings::getInstance()->setEQPreset (2);
    std::unique_ptr<OFLMainComponent> program;

    // A start as the main window makes it; its equaliser window opened.
    const auto start = [&] {
        StderrCapture quiet (TestEnvironment::home().getChildFile ("stderr.txt"));
        program = std::make_unique<OFLMainComponent> (nullptr, *formats);
        program->loadGraph();
        eq = dynamic_cast<KWMEQAudioProcessor*> (program->getGraphDocument()->getInternalProcessor (kGraphNodeEqualizer));
        node = program->getGraphDocument()->getFilterGraph().getNodeForId (
            program->getGraphDocument()->getNodeIdForKind (kGraphNodeEqualizer));
        pump (100);
    };
    const auto picker = [&]() -> KavelEQPresetsComponent& {
        auto* window = KavelPluginWindow::getWindowFor (node.get());
        return dynamic_cast<KWMEQAudioProcessorEditor&> (*window->getContentComponent()).getPanel().getPresetPicker();
    };
    const auto quit = [&] {
        KavelPluginWindow::closeAllWindows();
        program->shutdown();
        program.reset();
        node = nullptr;
        CAppSettings::deleteInstance();
    };

    // The first start applies the chosen preset: band 1 at -4.0 dB.
    start();
    ASSERT_NE (eq, nullptr);
    EXPECT_DOUBLE_EQ (num (boostOf (0)), -4.0);
    EXPECT_TRUE (picker().getButton (2).getToggleState());

    // Edited, then a quit and a new start.
    value (boostOf (0)) = -4.5;
    value (freqOf (2)) = 3170.0;
    pump (60);
    quit();
    start();

    ASSERT_NE (eq, nullptr);
    EXPECT_DOUBLE_EQ (num (boostOf (0)), -4.5);
    EXPECT_DOUBLE_EQ (num (freqOf (2)), 3170.0);
    EXPECT_EQ ((int) num (kEQParamPreset), 2);
    EXPECT_FALSE (picker().getButton (2).getToggleState());
    EXPECT_EQ (picker().getLabel (2).getText(), "Preset 2 (edited)");

    // A click on the edited slot brings the preset's values back.
    picker().getButton (2).triggerClick();
    pump (100);
    EXPECT_DOUBLE_EQ (num (boostOf (0)), -4.0);
    EXPECT_DOUBLE_EQ (num (freqOf (2)), 4080.0);

    // The preset applied again is what the next start finds, shown unchanged.
    quit();
    start();
    EXPECT_DOUBLE_EQ (num (boostOf (0)), -4.0);
    EXPECT_TRUE (picker().getButton (2).getToggleState());
    EXPECT_EQ (picker().getLabel (2).getText(), "Preset 2");
    KavelPluginWindow::closeAllWindows();
    program.reset();
}
