// The room-correction and headphone editors with their panels, driven by
// simulated clicks and drags with the file chooser answered by the test, and
// looked at through pictures of the components.
#include "app/CAppSettings.h"
#include "engine/CParamSet.h"
#include "platform/FileChoosers.h"
#include "processors/EQPresets.h"
#include "processors/KavelVYKEAudioProcessor.h"
#include "processors/KavelVYKEAudioProcessorEditor.h"
#include "processors/KavelVYKEPanelComponent.h"
#include "processors/KavelZPHAudioProcessor.h"
#include "processors/KavelZPHAudioProcessorEditor.h"
#include "processors/KavelZPHPanelComponent.h"
#include "processors/KavelZPHPanelComponent2.h"
#include "tests/processors/ProcessorTestSupport.h"
#include "tests/support/StderrCapture.h"
#include "tests/ui/PanelTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using PanelTest::pixelIs;
using PanelTest::snapshot;

namespace
{
constexpr juce::uint32 kBlue = 0xff61b0e1;
constexpr juce::uint32 kGrey = 0xffaeaeae;

// The lines written to the standard error stream while `action` runs.
juce::StringArray stderrLinesOf (const std::function<void()>& action)
{
    const auto text = StderrCapture::outputOf (TestEnvironment::home().getChildFile ("stderr.txt"), action, 2);
    return juce::StringArray::fromLines (text.trimEnd());
}

class RoomCorrectionPanels : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
            GTEST_SKIP() << "needs a display (run under xvfb-run)";

        // As in the program: the framework reports X errors instead of ending.
        juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
        settings = &ProcessorTest::freshSettings();

        FileChoosers::setHandler ([this] (const FileChoosers::Request& request) {
            requests.push_back (request);
            juce::String answer;

            if (! answers.empty())
            {
                answer = answers.front();
                answers.erase (answers.begin());
            }

            return answer;
        });
        EQPresets::setWarningHandler ([this] (const juce::String& title, const juce::String& message) {
            warnings.add (title + ": " + message);
        });
    }

    void TearDown() override
    {
        FileChoosers::setHandler (nullptr);
        EQPresets::setWarningHandler (nullptr);
    }

    static void pump (int ms = 40) { PanelTest::pump (ms); }

    // A click shows the button pressed until it has been painted once and its
    // timer has let go; off the screen only a picture paints it.
    static void click (juce::Button& button)
    {
        button.triggerClick();
        pump (20);
        snapshot (button);
        pump (130);
    }

    // A drag on a gain box from its middle by `dy` pixels (up raises it).
    static void drag (TextBoxSlider& box, int dy)
    {
        box.mouseDown (PanelTest::mouseAt (box, { 10.0f, 10.0f }, juce::ModifierKeys::leftButtonModifier));
        box.mouseDrag (PanelTest::mouseAt (box, { 10.0f, 10.0f + (float) dy }, {}, 1, { 10.0f, 10.0f }));
        pump();
    }

    static std::unique_ptr<KavelZPHAudioProcessorEditor> openEditor (KavelZPHAudioProcessor& zph)
    {
        std::unique_ptr<KavelZPHAudioProcessorEditor> editor (dynamic_cast<KavelZPHAudioProcessorEditor*> (zph.createEditor()));
        pump();
        return editor;
    }

    static std::unique_ptr<KavelVYKEAudioProcessorEditor> openEditor (KavelVYKEAudioProcessor& vyke)
    {
        std::unique_ptr<KavelVYKEAudioProcessorEditor> editor (dynamic_cast<KavelVYKEAudioProcessorEditor*> (vyke.createEditor()));
        pump();
        return editor;
    }

    static CParamValue& valueOf (KavelFilterSlotProcessor& p, int id)
    {
        return *p.getParamSet()->getParamValue ((unsigned int) id);
    }

    // The picture of a component; kept where ORVANE_TEST_PICTURES names a folder.
    static juce::Image picture (juce::Component& c, const juce::String& name)
    {
        const auto image = snapshot (c);

        if (const auto dir = juce::SystemStats::getEnvironmentVariable ("ORVANE_TEST_PICTURES", {}); dir.isNotEmpty())
        {
            juce::FileOutputStream out (juce::File (dir).getChildFile (name + ".png"));
            out.setPosition (0);
            out.truncate();
            juce::PNGImageFormat().writeImageToStream (image, out);
        }

        return image;
    }

    static juce::File makeFile (const juce::File& file)
    {
        file.getParentDirectory().createDirectory();
        file.replaceWithText ("not read");
        return file;
    }

    CAppSettings* settings = nullptr;
    std::vector<FileChoosers::Request> requests;
    std::vector<juce::String> answers;
    juce::StringArray warnings;
};

// Centre of a control in its panel.
juce::Point<int> centreOf (juce::Component& c)
{
    return c.getBounds().getCentre();
}
} // namespace

TEST_F (RoomCorrectionPanels, AFreshSetShowsSlotOneSelectedAndTheSwitchOff)
{
    KavelZPHAudioProcessor zph;
    auto editor = openEditor (zph);
    ASSERT_NE (editor, nullptr);
    ASSERT_NE (editor->getPanel2(), nullptr);
    EXPECT_EQ (editor->getPanel(), nullptr);
    EXPECT_EQ (editor->getBounds().getWidth(), 340);
    EXPECT_EQ (editor->getBounds().getHeight(), 340);
    auto& panel = *editor->getPanel2();

    EXPECT_EQ (settings->getZPHPreset(), 0);
    EXPECT_EQ ((int) valueOf (zph, kSlotParamPreset).getValue(), 0);
    EXPECT_FALSE (panel.getBypassSwitch().getToggleState());

    for (int slot = 1; slot <= 4; ++slot)
    {
        SCOPED_TRACE (slot);
        EXPECT_EQ (panel.getNameButton (slot).getButtonText(), "-");
        EXPECT_EQ (panel.getGainBox (slot).getText(), "0.0");
        EXPECT_EQ (panel.getSlotButton (slot).getToggleState(), slot == 1);
        EXPECT_EQ (panel.getNameButton (slot).findColour (juce::TextButton::textColourOffId).getARGB(), slot == 1 ? kBlue : kGrey);
        EXPECT_EQ (panel.getGainBox (slot).findColour (juce::Label::textColourId).getARGB(), slot == 1 ? kBlue : kGrey);
    }

    // The picture: black ground, slot 1's marker blue and the others dark, the
    // switch's track dark (off).
    const auto image = picture (*editor, "room-correction-fresh");
    const auto marker1 = centreOf (panel.getSlotButton (1));
    const auto marker2 = centreOf (panel.getSlotButton (2));
    EXPECT_TRUE (pixelIs (image, marker1.x, marker1.y, 0xff60b0e0, 8));
    EXPECT_TRUE (pixelIs (image, marker2.x, marker2.y, 0xff000000, 8));
    EXPECT_TRUE (pixelIs (image, 5, 100, 0xff000000));
    EXPECT_TRUE (pixelIs (image, 42 + 40, 40, 0xff2a2a2a, 12));

    // A click on the switch stores false and shows it on; a second stores true.
    click (panel.getBypassSwitch());
    EXPECT_TRUE (valueOf (zph, kSlotParamBypass).getValue().isBool());
    EXPECT_FALSE ((bool) valueOf (zph, kSlotParamBypass).getValue());
    EXPECT_TRUE (panel.getBypassSwitch().getToggleState());
    EXPECT_TRUE (pixelIs (picture (*editor, "room-correction-on"), 42 + 40, 40, 0xff1f6fb2, 12));
    click (panel.getBypassSwitch());
    EXPECT_TRUE ((bool) valueOf (zph, kSlotParamBypass).getValue());
    EXPECT_FALSE (panel.getBypassSwitch().getToggleState());

    // A click on the selected marker keeps it selected.
    click (panel.getSlotButton (1));
    EXPECT_TRUE (panel.getSlotButton (1).getToggleState());
}

TEST_F (RoomCorrectionPanels, StoredNamesSlidersAndGainBoxesMeetTheParameters)
{
    KavelZPHAudioProcessor zph;
    const auto living = makeFile (KavelZPHPanelBase::getDefaultFilterFolder().getChildFile ("Living room.filter"));
    valueOf (zph, 2) = living.getFullPathName();
    valueOf (zph, 3) = juce::String ("/elsewhere/kitchen.FILTER"); // not this ending
    valueOf (zph, 7) = -2.5;
    valueOf (zph, kSlotParamPreset) = 2;
    auto editor = openEditor (zph);
    auto& panel = *editor->getPanel2();

    EXPECT_EQ (panel.getNameButton (2).getButtonText(), "Living room");
    EXPECT_EQ (panel.getNameButton (3).getButtonText(), "-");
    EXPECT_EQ (panel.getGainBox (3).getText(), "-2.5");
    EXPECT_TRUE (panel.getSlotButton (3).getToggleState());
    EXPECT_EQ (settings->getZPHPreset(), 2);
    EXPECT_EQ (panel.getGainSlider().getValue(), -2.5);

    // The slider edits the selected slot: box 3, "Filter3Gain", value 10.
    panel.getGainSlider().setValue (-3.5, juce::sendNotificationSync);
    pump();
    EXPECT_EQ (panel.getGainBox (3).getValue(), -3.5);
    EXPECT_EQ ((double) valueOf (zph, 7).getValue(), -3.5);
    EXPECT_EQ ((int) valueOf (zph, kSlotParamSliderMoved).getValue(), 1);

    // Every slot's box stores its drags, slot 1's included; only the selected
    // slot's moves the slider.
    drag (panel.getGainBox (1), -6);
    EXPECT_NE (panel.getGainBox (1).getValue(), 0.0);
    EXPECT_EQ ((double) valueOf (zph, 5).getValue(), panel.getGainBox (1).getValue());
    EXPECT_EQ (panel.getGainSlider().getValue(), -3.5);
    drag (panel.getGainBox (3), 6);
    EXPECT_EQ ((double) valueOf (zph, 7).getValue(), panel.getGainBox (3).getValue());
    EXPECT_EQ (panel.getGainSlider().getValue(), panel.getGainBox (3).getValue());

    // "Preset" set from outside selects slot 4 and stores it.
    valueOf (zph, 8) = 4.0;
    valueOf (zph, kSlotParamPreset) = 3;
    pump();
    EXPECT_TRUE (panel.getSlotButton (4).getToggleState());
    EXPECT_FALSE (panel.getSlotButton (3).getToggleState());
    EXPECT_EQ (settings->getZPHPreset(), 3);
    EXPECT_EQ (panel.getGainSlider().getValue(), 4.0);
    EXPECT_EQ (panel.getNameButton (4).findColour (juce::TextButton::textColourOffId).getARGB(), kBlue);

    // A name button selects its slot as the marker does.
    click (panel.getNameButton (2));
    EXPECT_EQ ((int) valueOf (zph, kSlotParamPreset).getValue(), 1);
    EXPECT_EQ (panel.getGainBox (2).findColour (juce::Label::textColourId).getARGB(), kBlue);
    picture (*editor, "room-correction-slot2");
}

TEST_F (RoomCorrectionPanels, TheChooserStoresTheChosenPathAndStartsWhereItShould)
{
    KavelZPHAudioProcessor zph;
    auto editor = openEditor (zph);
    auto& panel = *editor->getPanel2();
    const auto defaultFolder = KavelZPHPanelBase::getDefaultFilterFolder();
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);

    // Without the default folder: one dialog, at the nearest folder there is.
    ASSERT_FALSE (defaultFolder.exists());
    const auto chosen = makeFile (TestEnvironment::home().getChildFile ("my filters/Den.v2.filter"));
    answers = { chosen.getFullPathName() };
    click (panel.getOpenButton (1));
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].title, "Please select your ZPH Filter");
    EXPECT_EQ (requests[0].filePattern, "*.filter;");
    EXPECT_TRUE (requests[0].initialLocation == documents || defaultFolder.isAChildOf (requests[0].initialLocation));
    EXPECT_EQ (valueOf (zph, 1).toString(), chosen.getFullPathName());
    EXPECT_EQ (panel.getNameButton (1).getButtonText(), "Den.v2");

    // A stored file of this system is where the next dialog starts; a cancel
    // changes nothing.
    requests.clear();
    click (panel.getOpenButton (1));
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].initialLocation, chosen);
    EXPECT_EQ (valueOf (zph, 1).toString(), chosen.getFullPathName());

    // Names that are no path of this system start in the default folder and
    // are only ever shown as text.
    defaultFolder.createDirectory();
    const juce::String names[] = { "not set", "-", "Filters/relative.filter", "../..", "C:\\Users\\u\\Den.filter",
                                   "/" + juce::String::repeatedString ("n", 10000) + ".filter" };

    for (const auto& name : names)
    {
        SCOPED_TRACE (name.substring (0, 40));
        requests.clear();
        valueOf (zph, 4) = name;
        pump();
        click (panel.getOpenButton (4));
        ASSERT_EQ (requests.size(), 1u);
        EXPECT_EQ (requests[0].initialLocation, defaultFolder);
        EXPECT_EQ (valueOf (zph, 4).toString(), name);
    }

    // A reconnected panel shows names as text: the long one after its last
    // separator, the Windows-style one whole (it has no separator of this system).
    editor->showPanel (1);
    pump();
    EXPECT_EQ (editor->getPanel2()->getNameButton (4).getButtonText(), juce::String::repeatedString ("n", 10000));
    valueOf (zph, 3) = juce::String ("C:\\Users\\u\\Den.filter");
    editor->showPanel (1);
    pump();
    EXPECT_EQ (editor->getPanel2()->getNameButton (3).getButtonText(), "C:\\Users\\u\\Den");
}

TEST_F (RoomCorrectionPanels, ThreeSlotPanelKeysTakeAFileThatExists)
{
    KavelZPHAudioProcessor zph;
    auto editor = openEditor (zph);
    editor->showPanel (0);
    pump();
    ASSERT_NE (editor->getPanel(), nullptr);
    EXPECT_EQ (editor->getPanel2(), nullptr);
    EXPECT_EQ (editor->getWidth(), 450);
    EXPECT_EQ (editor->getHeight(), 140);
    EXPECT_EQ (editor->getCurrentPanel(), 0);
    auto& panel = *editor->getPanel();
    EXPECT_EQ (panel.getWidth(), 340);
    EXPECT_EQ (panel.getHeight(), 110);

    // A fresh set: "Preset" 0 is slot 1 here too.
    EXPECT_TRUE (panel.getSlotButton (1).getToggleState());
    EXPECT_FALSE (panel.getBypassSwitch().getToggleState());
    EXPECT_EQ (panel.getNameButton (2).getButtonText(), "click-to-set");

    // Key 2 without a file lights and colours slot 2 but leaves "Preset".
    click (panel.getSlotButton (2));
    EXPECT_TRUE (panel.getSlotButton (2).getToggleState());
    EXPECT_FALSE (panel.getSlotButton (1).getToggleState());
    EXPECT_EQ (panel.getNameButton (2).findColour (juce::TextButton::textColourOffId).getARGB(), kBlue);
    EXPECT_EQ ((int) valueOf (zph, kSlotParamPreset).getValue(), 0);

    // A name button opens the chooser; the file's name replaces the caption
    // without selecting the slot. Key 2 then makes slot 2 "Preset" 1.
    const auto file = makeFile (KavelZPHPanelBase::getDefaultFilterFolder().getChildFile ("Hall.filter"));
    answers = { file.getFullPathName() };
    click (panel.getNameButton (2));
    EXPECT_EQ (valueOf (zph, 2).toString(), file.getFullPathName());
    EXPECT_EQ (panel.getNameButton (2).getButtonText(), "Hall");
    EXPECT_EQ ((int) valueOf (zph, kSlotParamPreset).getValue(), 0);
    click (panel.getSlotButton (2));
    EXPECT_EQ ((int) valueOf (zph, kSlotParamPreset).getValue(), 1);
    EXPECT_EQ (settings->getZPHPreset(), 0); // this panel stores no setting

    // Its boxes store their drags whatever slot is selected.
    drag (panel.getGainBox (3), -4);
    EXPECT_EQ ((double) valueOf (zph, 7).getValue(), panel.getGainBox (3).getValue());
    EXPECT_NE (panel.getGainBox (3).getValue(), 0.0);

    const auto image = picture (*editor, "room-correction-three-slots");
    const auto key2 = centreOf (panel.getSlotButton (2));
    EXPECT_TRUE (pixelIs (image, key2.x + 8, key2.y + 8, 0xff3fb24a, 10)); // lit green
    const auto key1 = centreOf (panel.getSlotButton (1));
    EXPECT_TRUE (pixelIs (image, key1.x + 8, key1.y + 8, 0xff5a5a5a, 10));

    // "Preset" from outside: 2 lights key 3 and stays 2 although slot 3 has no
    // file; 3 (slot 4, no key) changes nothing on the panel.
    valueOf (zph, kSlotParamPreset) = 2;
    pump();
    EXPECT_TRUE (panel.getSlotButton (3).getToggleState());
    EXPECT_FALSE (panel.getSlotButton (2).getToggleState());
    EXPECT_EQ ((int) valueOf (zph, kSlotParamPreset).getValue(), 2);
    valueOf (zph, kSlotParamPreset) = 3;
    pump();
    EXPECT_TRUE (panel.getSlotButton (3).getToggleState());
    EXPECT_EQ (panel.getNameButton (3).findColour (juce::TextButton::textColourOffId).getARGB(), kBlue);

    // showPanel(7) is the four-slot panel again.
    editor->showPanel (7);
    pump();
    EXPECT_NE (editor->getPanel2(), nullptr);
    EXPECT_EQ (editor->getWidth(), 340);
    EXPECT_EQ (editor->getCurrentPanel(), 7);
}

TEST_F (RoomCorrectionPanels, DeletedPanelsHearNoMoreOfTheirValues)
{
    KavelZPHAudioProcessor zph;
    KavelVYKEAudioProcessor vyke;
    {
        auto zphEditor = openEditor (zph);
        zphEditor->showPanel (0);
        zphEditor->showPanel (2);
        auto vykeEditor = openEditor (vyke);
        vykeEditor->showPanel (0);
        // A chooser answer that arrives after the panel has gone.
        FileChoosers::setHandler ([] (const FileChoosers::Request&) { return juce::String ("/tmp/late.filter"); });
    }

    // Written after every panel is deleted: the address sanitizer build reports
    // a listener left behind.
    for (auto* p : std::initializer_list<KavelFilterSlotProcessor*> { &zph, &vyke })
        for (const int id : { 0, 5, 6, 7, 8, 9 })
            valueOf (*p, id) = (double) (id + 1) / 2.0;

    pump (60);
    EXPECT_EQ ((double) valueOf (zph, 9).getValue(), 5.0);
}

TEST_F (RoomCorrectionPanels, HeadphonePresetItemsTakeTheirFilesOnlyWhenTheyExist)
{
    KavelVYKEAudioProcessor vyke;
    valueOf (vyke, kSlotParamPreset) = 2;
    auto editor = openEditor (vyke);
    ASSERT_NE (editor->getPanel(), nullptr);
    EXPECT_EQ (editor->getWidth(), 380);
    EXPECT_EQ (editor->getHeight(), 340);
    auto& panel = *editor->getPanel();
    const auto folder = KavelVYKEPanelComponent::getPresetFolder();
    const auto path = folder.getChildFile ("3-Focal_Scala_Speakers.cef").getFullPathName();

    // Missing: one line and no change.
    EXPECT_EQ (stderrLinesOf ([&] { panel.getPresetBox (2).setSelectedId (3, juce::sendNotificationSync); }),
               juce::StringArray ("New Filter: " + path));
    EXPECT_EQ (valueOf (vyke, 3).toString(), "");
    EXPECT_EQ (panel.getFilterButton (2).getButtonText(), "-");
    EXPECT_EQ (vyke.getActiveSlot(), -1);

    // There: two lines, the full path stored, the caption, and the selected
    // slot made active at once.
    makeFile (juce::File (path));
    valueOf (vyke, 7) = -6.0;
    pump();
    const auto line = "New Filter: " + path;
    panel.getPresetBox (2).setSelectedId (1, juce::dontSendNotification);
    EXPECT_EQ (stderrLinesOf ([&] { panel.getPresetBox (2).setSelectedId (3, juce::sendNotificationSync); }),
               juce::StringArray (line, line));
    EXPECT_EQ (valueOf (vyke, 3).toString(), path);
    EXPECT_EQ (panel.getFilterButton (2).getButtonText(), "3-Focal_Scala_Speakers.cef");
    EXPECT_EQ (vyke.getActiveSlot(), 2);
    EXPECT_NEAR (vyke.getActiveGain(), 0.501187, 1e-5);

    // A gain change of the active slot takes effect at once.
    valueOf (vyke, 7) = 0.0;
    pump();
    EXPECT_NEAR (vyke.getActiveGain(), 1.0, 1e-9);

    // A new editor reads the stored names back: the lines, the captions and the
    // preset box of the slot's number.
    valueOf (vyke, 4) = folder.getChildFile ("7-Magical_Speakers.cef").getFullPathName();
    valueOf (vyke, 2) = folder.getChildFile ("10-Technicolor_Studios.cef").getFullPathName();
    valueOf (vyke, 1) = juce::String ("/x/readme.txt");
    pump();
    editor.reset();
    {
        const auto lines = stderrLinesOf ([&] { editor = openEditor (vyke); });
        EXPECT_TRUE (lines.contains ("Init Filter 2: " + folder.getChildFile ("10-Technicolor_Studios.cef").getFullPathName()));
        EXPECT_TRUE (lines.contains ("Init Filter 3: " + path));
        EXPECT_TRUE (lines.contains ("Init Filter 4: " + folder.getChildFile ("7-Magical_Speakers.cef").getFullPathName()));
        EXPECT_FALSE (lines.joinIntoString ("\n").contains ("Init Filter: "));
    }
    auto& reopened = *editor->getPanel();
    EXPECT_EQ (reopened.getPresetBox (1).getSelectedId(), 10);
    EXPECT_EQ (reopened.getPresetBox (2).getSelectedId(), 3);
    EXPECT_EQ (reopened.getPresetBox (3).getSelectedId(), 7);
    EXPECT_EQ (reopened.getFilterButton (3).getButtonText(), "7-Magical_Speakers.cef");
    EXPECT_EQ (reopened.getFilterButton (0).getButtonText(), "-");
    picture (*editor, "headphone");
}

TEST_F (RoomCorrectionPanels, HeadphoneSlotsSwitchAndSlider)
{
    KavelVYKEAudioProcessor vyke;
    const auto file = makeFile (KavelVYKEPanelComponent::getPresetFolder().getChildFile ("2-AIX_Studio.cef"));
    valueOf (vyke, 2) = file.getFullPathName();
    valueOf (vyke, 6) = -4.0;
    valueOf (vyke, kSlotParamBypass) = 0;
    auto editor = openEditor (vyke);
    auto& panel = *editor->getPanel();

    // The switch shows what "Bypass" says.
    EXPECT_TRUE (panel.getEnableButton().getToggleState());
    EXPECT_EQ (editor->getCurrentPanel(), 1);
    EXPECT_TRUE (panel.getSlotButton (0).getToggleState());

    // Selecting slot 2 (index 1), whose file exists, makes it the active filter.
    click (panel.getSlotButton (1));
    EXPECT_EQ ((int) valueOf (vyke, kSlotParamPreset).getValue(), 1);
    EXPECT_EQ (panel.getGainSlider().getValue(), -4.0);
    EXPECT_EQ (vyke.getActiveSlot(), 1);
    EXPECT_NEAR (vyke.getActiveGain(), 0.630957, 1e-5);
    EXPECT_EQ (panel.getGainBox (1).findColour (juce::Label::textColourId).getARGB(), kBlue);

    // A slot without a file is selected but not made active.
    click (panel.getFilterButton (2));
    EXPECT_EQ ((int) valueOf (vyke, kSlotParamPreset).getValue(), 2);
    EXPECT_EQ (vyke.getActiveSlot(), 1);

    // The slider edits the selected slot and raises value 10.
    panel.getGainSlider().setValue (2.5, juce::sendNotificationSync);
    pump();
    EXPECT_EQ ((double) valueOf (vyke, 7).getValue(), 2.5);
    EXPECT_EQ (panel.getGainBox (2).getValue(), 2.5);
    EXPECT_EQ ((int) valueOf (vyke, kSlotParamSliderMoved).getValue(), 1);

    click (panel.getEnableButton());
    EXPECT_TRUE ((bool) valueOf (vyke, kSlotParamBypass).getValue());
    EXPECT_FALSE (panel.getEnableButton().getToggleState());

    const auto image = picture (*editor, "headphone-slot3");
    const auto selector = centreOf (panel.getSlotButton (2));
    EXPECT_TRUE (pixelIs (image, selector.x - 12, selector.y - 12, 0xff60b0e0, 10)); // blue square corner

    editor->showPanel (0);
    pump();
    EXPECT_EQ (editor->getCurrentPanel(), 0);
    EXPECT_NE (editor->getPanel(), nullptr);
}

TEST_F (RoomCorrectionPanels, EditorPresetsRoundTripAndRefuseWhatDoesNotFit)
{
    KavelZPHAudioProcessor zph;
    auto editor = openEditor (zph);
    valueOf (zph, 1) = juce::String ("/f/Den.filter");
    valueOf (zph, 8) = -7.5;
    valueOf (zph, kSlotParamPreset) = 3;
    valueOf (zph, kSlotParamBypass) = false;
    pump();
    juce::String saved;
    zph.getParamSet()->writeXml (saved);

    const auto file = EQPresets::getUserFolder().getChildFile ("Den.eqp");
    answers = { file.getFullPathName() };
    editor->savePresetToFile();
    pump();
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_EQ (requests.back().title, "Save Preset");

    // Every value changes, then the file brings all 11 back.
    valueOf (zph, 1) = juce::String ("other");
    valueOf (zph, 8) = 0.0;
    valueOf (zph, kSlotParamPreset) = 0;
    valueOf (zph, kSlotParamBypass) = true;
    pump();
    bool loaded = false;
    answers = { file.getFullPathName() };
    editor->loadPresetFromFile (0, [&loaded] (bool ok) { loaded = ok; });
    pump();
    EXPECT_TRUE (loaded);
    EXPECT_EQ (requests.back().title, "Select Preset File");
    EXPECT_EQ (valueOf (zph, 1).toString(), "/f/Den.filter");
    EXPECT_EQ ((double) valueOf (zph, 8).getValue(), -7.5);
    EXPECT_EQ ((int) valueOf (zph, kSlotParamPreset).getValue(), 3);
    EXPECT_FALSE ((bool) valueOf (zph, kSlotParamBypass).getValue());
    EXPECT_TRUE (warnings.isEmpty());

    // With a preset set at the slot, that set takes the values and "Preset"
    // becomes the slot.
    CParamSet slotSet (&zph);
    slotSet.addValuesFromTable (kZPHParams, CParamSet::TableRange::with);
    zph.getPresets() = { nullptr, &slotSet };
    answers = { file.getFullPathName() };
    editor->loadPresetFromFile (1);
    pump();
    EXPECT_EQ ((double) slotSet.getParamValue (8)->getValue(), -7.5);
    EXPECT_EQ (slotSet.getName(), "Den");
    EXPECT_EQ ((int) valueOf (zph, kSlotParamPreset).getValue(), 1);
    zph.getPresets().clear();

    // An equaliser preset, a damaged file and a pipe are refused with a warning.
    auto eq = ProcessorTest::equaliserSet ("Flat");
    const auto eqFile = EQPresets::getUserFolder().getChildFile ("Flat.eqp");
    ASSERT_TRUE (EQPresets::writePresetFile (*eq, eqFile));
    const auto damaged = EQPresets::getUserFolder().getChildFile ("Damaged.eqp");
    damaged.replaceWithText (saved.substring (0, saved.length() / 2));
    const auto pipe = EQPresets::getUserFolder().getChildFile ("Pipe.eqp");
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);

    for (const auto& bad : { eqFile, damaged, pipe })
    {
        SCOPED_TRACE (bad.getFileName());
        warnings.clear();
        juce::String before;
        zph.getParamSet()->writeXml (before);
        loaded = true;
        answers = { bad.getFullPathName() };
        editor->loadPresetFromFile (0, [&loaded] (bool ok) { loaded = ok; });
        pump();
        EXPECT_FALSE (loaded);
        ASSERT_EQ (warnings.size(), 1);
        EXPECT_TRUE (warnings[0].startsWith ("Error: The selected file is not a valid Preset File"));
        juce::String after;
        zph.getParamSet()->writeXml (after);
        EXPECT_EQ (after, before);
    }
}
